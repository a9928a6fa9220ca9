// The operator's input as the viewer records and translates it: coalescing in the queue, the
// key tables, characters and surrogate pairs, and the messages one turn hands to a recording
// sender.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "viewer/input/input_capture.h"

namespace qb::viewer {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

InputEvent wheel(std::int32_t delta, std::int32_t x = 5, std::int32_t y = 5) {
  InputEvent e{InputKind::wheel, x, y};
  e.delta = delta;
  return e;
}
InputEvent move(std::int32_t x, std::int32_t y) { return {InputKind::move, x, y}; }
InputEvent press(std::int32_t x, std::int32_t y, bool right = false) {
  InputEvent e{InputKind::press, x, y};
  e.right = right;
  return e;
}
InputEvent release(std::int32_t x, std::int32_t y, bool right = false) {
  InputEvent e{InputKind::release, x, y};
  e.right = right;
  return e;
}
InputEvent key(std::uint16_t vk, bool ctrl = false, bool alt = false, bool shift = false) {
  InputEvent e{InputKind::key};
  e.vk = vk;
  e.ctrl = ctrl;
  e.alt = alt;
  e.shift = shift;
  return e;
}

TEST(InputQueueTest, MovesAndSamePointWheelTurnsCoalesce) {
  std::vector<InputEvent> q;
  for (int i = 0; i < 10; ++i) queue_input_event(q, move(i, i));
  EXPECT_EQ(q, std::vector<InputEvent>{move(9, 9)});

  q.clear();
  for (int i = 0; i < 11; ++i) queue_input_event(q, wheel(120));
  queue_input_event(q, wheel(-120));
  queue_input_event(q, wheel(-120, 6, 5));
  EXPECT_EQ(q, (std::vector<InputEvent>{wheel(1200), wheel(120), wheel(-120), wheel(-120, 6, 5)}));

  // A full queue becomes one reset; the event that found it full is dropped.
  q.assign(kInputQueueLimit, press(1, 1));
  queue_input_event(q, press(2, 2));
  EXPECT_EQ(q, std::vector<InputEvent>{InputEvent{}});
}

TEST(InputQueueTest, KeyTables) {
  struct Case {
    std::uint16_t vk;
    bool ctrl, alt, shift, chords;
    const char* event;  // null: nothing
  };
  const Case cases[] = {
      {0x08, false, false, false, true, R"({"key":"Backspace","type":"key"})"},
      {0x08, true, false, false, true, nullptr},
      {0x25, false, false, false, false, R"({"key":"ArrowLeft","type":"key"})"},
      {0x25, false, false, true, true, R"({"alt":false,"ctrl":false,"key":"Left","shift":true,"type":"chord"})"},
      {0x25, false, false, true, false, nullptr},
      {0x0D, true, true, false, true, R"({"alt":true,"ctrl":true,"key":"Enter","shift":false,"type":"chord"})"},
      {0x74, false, false, false, false, R"({"key":"F5","type":"key"})"},
      {0x2E, true, false, false, true, nullptr},
      {0x41, true, false, false, true, R"({"alt":false,"ctrl":true,"key":"A","shift":false,"type":"chord"})"},
      {0x39, false, true, true, true, R"({"alt":true,"ctrl":false,"key":"9","shift":true,"type":"chord"})"},
      {0x41, false, false, true, true, nullptr},  // Shift alone never makes a letter chord
      {0x41, true, false, false, false, nullptr},
      {0x41, false, false, false, true, nullptr},
      {0xBA, true, false, false, true, nullptr},
  };
  for (const Case& c : cases) {
    const auto event = key_event_from_vk(c.vk, c.ctrl, c.alt, c.shift, c.chords);
    if (c.event == nullptr) {
      EXPECT_FALSE(event) << c.vk;
    } else {
      ASSERT_TRUE(event) << c.vk;
      EXPECT_EQ(event->dump(), c.event) << c.vk;
    }
  }
}

TEST(InputCaptureTest, CharactersChordsAndSurrogates) {
  InputCapture c;
  // Ctrl+A: the chord's key is queued, its control character is not.
  capture_key_down(c, 0x11, 0x1D);
  capture_key_down(c, 0x41, 0x1E);
  capture_char(c, 0x01, 0x1E);
  capture_key_up(c, 0x11);
  // Shift+A types "A".
  capture_key_down(c, 0x10, 0x2A);
  capture_key_down(c, 0x41, 0x1E);
  capture_char(c, 'A', 0x1E);
  capture_key_up(c, 0x10);
  // A surrogate pair is one character; a lone low surrogate and control characters are nothing.
  capture_char(c, 0xD83D, 0);
  capture_char(c, 0xDE00, 0);
  capture_char(c, 0xDE00, 0);
  capture_char(c, 0x7F, 0);
  capture_char(c, 0x9F, 0);
  capture_char(c, 0x1F, 0);
  capture_char(c, u'한', 0);
  // A high surrogate followed by anything else is forgotten.
  capture_char(c, 0xD83D, 0);
  capture_char(c, 'x', 0);
  InputEvent ctrl_a = key(0x41, true);
  InputEvent shift_a = key(0x41, false, false, true);
  auto character = [](std::uint32_t cp) {
    InputEvent e{InputKind::character};
    e.code_point = cp;
    return e;
  };
  EXPECT_EQ(c.queue, (std::vector<InputEvent>{ctrl_a, shift_a, character('A'), character(0x1F600), character(u'한'),
                                              character('x')}));
  // AltGr (Ctrl and Alt) with a letter: the chord goes out, the character it types does not.
  InputCapture g;
  capture_key_down(g, 0x11, 0x1D);
  capture_key_down(g, 0x12, 0x38);
  capture_key_down(g, 0x51, 0x10);
  capture_char(g, '@', 0x10);
  EXPECT_EQ(g.queue, std::vector<InputEvent>{key(0x51, true, true)});
  // Losing the focus forgets everything and leaves one reset.
  capture_focus_lost(g);
  EXPECT_EQ(g.queue, std::vector<InputEvent>{InputEvent{}});
  EXPECT_FALSE(g.ctrl || g.alt || g.shift || g.chord_keys.any());
}

// What one turn hands on, as compact texts.
struct RecordingSender final : InputSender {
  std::vector<std::string> sent;
  void input(json m) override { sent.push_back("input " + m.dump()); }
  void pointer(json m) override { sent.push_back("pointer " + m.dump()); }
  void command(std::string word) override { sent.push_back("command " + word); }
  void send_file() override { sent.push_back("send-file"); }
};

// A 101 x 101 picture at the window's origin: a client point (x, y) is (x / 100, y / 100); off
// it beyond 100.
struct Turn {
  InputTurn turn;
  PointerState state;
  RecordingSender sender;
  Clock::time_point now = Clock::time_point{} + 1h;

  Turn(bool tools = true, std::optional<std::uint64_t> epoch = 7, std::optional<std::uint32_t> frame = 90) {
    turn.stamps = {epoch, frame};
    turn.tools = tools;
    turn.map = [](std::int32_t x, std::int32_t y) -> std::optional<Fraction> {
      if (x < 0 || y < 0 || x > 100 || y > 100) return std::nullopt;
      return Fraction{x / 100.0, y / 100.0};
    };
  }
  std::vector<std::string> run(std::vector<InputEvent> events, Clock::duration later = 1s) {
    now += later;
    turn.now = now;
    sender.sent.clear();
    translate_input(std::move(events), state, turn, sender);
    return sender.sent;
  }
};

TEST(InputTranslationTest, MouseWithAndWithoutTools) {
  using Texts = std::vector<std::string>;
  Turn without(false);
  EXPECT_EQ(without.run({press(50, 50), release(60, 60)}),
            Texts{R"(input {"button":"left","epoch":7,"frame":90,"type":"click","x":0.5,"y":0.5})"});
  EXPECT_EQ(without.run({move(10, 10), wheel(120, 10, 10)}), Texts{});

  Turn t;
  EXPECT_EQ(t.run({press(50, 50), move(70, 70)}),
            (Texts{R"(input {"button":"left","epoch":7,"frame":90,"type":"down","x":0.5,"y":0.5})",
                   R"(input {"epoch":7,"frame":90,"type":"drag","x":0.7,"y":0.7})"}));
  // The pending move within 16 ms waits for a later turn.
  EXPECT_EQ(t.run({move(80, 80)}, 10ms), Texts{});
  EXPECT_EQ(t.run({}, 6ms), Texts{R"(input {"epoch":7,"frame":90,"type":"drag","x":0.8,"y":0.8})"});
  // A release off the picture goes back to the last point sent, which is already there.
  EXPECT_EQ(t.run({release(500, 500)}), Texts{R"(input {"epoch":7,"type":"up"})"});
  // A press in the black bars sends nothing and releases nothing; a release of another button
  // than the held one is nothing.
  EXPECT_EQ(t.run({press(500, 50), release(10, 10, true)}), Texts{});
  EXPECT_EQ(t.run({wheel(2400, 10, 20)}),
            (Texts{R"(input {"delta":1200,"epoch":7,"frame":90,"type":"wheel","x":0.1,"y":0.2})",
                   R"(input {"delta":1200,"epoch":7,"frame":90,"type":"wheel","x":0.1,"y":0.2})"}));
  EXPECT_EQ(t.run({wheel(0, 10, 20), wheel(120, 500, 20)}), Texts{});
  // A press while a button is held lets go of it first; a reset lets go too.
  t.run({press(10, 10, true)});
  EXPECT_EQ(t.run({press(20, 20), InputEvent{}}),
            (Texts{R"(input {"epoch":7,"type":"up"})",
                   R"(input {"button":"left","epoch":7,"frame":90,"type":"down","x":0.2,"y":0.2})",
                   R"(input {"epoch":7,"type":"up"})"}));
  // A console host's pointer moves only while a button is held.
  Turn console;
  console.turn.console = true;
  EXPECT_EQ(console.run({move(10, 10)}), Texts{});
}

TEST(InputTranslationTest, LosingTheStampsLetsGoOfTheButton) {
  using Texts = std::vector<std::string>;
  Turn t;
  t.run({press(50, 50)});
  t.turn.stamps.frame.reset();
  EXPECT_EQ(t.run({move(60, 60), press(10, 10)}), Texts{R"(input {"epoch":7,"type":"up"})"});
  t.turn.stamps.frame = 91;
  t.run({press(50, 50)});
  send_input_reset(t.state, std::nullopt, t.sender);
  EXPECT_EQ(t.sender.sent.back(), R"(input {"epoch":null,"type":"up"})");
  t.sender.sent.clear();
  send_input_reset(t.state, 7, t.sender);
  EXPECT_TRUE(t.sender.sent.empty());  // nothing was held any more
}

TEST(InputTranslationTest, KeysTextAndTheLocalShortcuts) {
  using Texts = std::vector<std::string>;
  InputEvent text{InputKind::character};
  text.code_point = 0x1F600;
  Turn t;
  EXPECT_EQ(t.run({key(0x41, true), text, key(0x08, true), key(0x08)}),
            (Texts{R"(input {"alt":false,"ctrl":true,"epoch":7,"frame":90,"key":"A","shift":false,"type":"chord"})",
                   "input {\"epoch\":7,\"frame\":90,\"text\":\"\xF0\x9F\x98\x80\",\"type\":\"text\"}",
                   R"(input {"epoch":7,"frame":90,"key":"Backspace","type":"key"})"}));
  // With control F2 and F3 are keys of the host.
  EXPECT_EQ(t.run({key(0x71), key(0x72)}), (Texts{R"(input {"epoch":7,"frame":90,"key":"F2","type":"key"})",
                                                   R"(input {"epoch":7,"frame":90,"key":"F3","type":"key"})"}));
  // Without tools no chord goes out.
  Turn plain(false);
  EXPECT_EQ(plain.run({key(0x41, true)}), Texts{});

  // Without control: F2 asks for it, F3 sends a file, only Ctrl+C goes to the host, no text.
  Turn idle(true, std::nullopt);
  EXPECT_EQ(idle.run({key(0x71), key(0x72), key(0x43, true), key(0x56, true), text}),
            (Texts{"command request", "send-file",
                   R"(input {"alt":false,"ctrl":true,"epoch":null,"frame":90,"key":"C","shift":false,"type":"chord"})"}));
  // On a console host F3 is nothing and F2 always asks for control.
  Turn console;
  console.turn.console = true;
  EXPECT_EQ(console.run({key(0x71), key(0x72)}), Texts{"command request"});
}

TEST(InputTranslationTest, PointingToolSendsOnePointer) {
  using Texts = std::vector<std::string>;
  Turn t;
  t.turn.pointing = true;
  t.sender.sent.clear();
  t.now += 1s;
  t.turn.now = t.now;
  // Off the picture the tool stays armed; other pointer input is dropped meanwhile.
  EXPECT_FALSE(translate_input({press(500, 500), move(10, 10)}, t.state, t.turn, t.sender));
  EXPECT_TRUE(t.sender.sent.empty());
  EXPECT_TRUE(translate_input({press(25, 75), release(25, 75)}, t.state, t.turn, t.sender));
  EXPECT_EQ(t.sender.sent, Texts{R"(pointer {"frame":90,"type":"pointer","x":0.25,"y":0.75})"});
  EXPECT_FALSE(t.turn.pointing);
}

}  // namespace
}  // namespace qb::viewer
