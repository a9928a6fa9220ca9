// The support channel on the host: the automatic grant, the support state and when it is sent,
// the checks of a pass, and the customer's main window as an operator drives it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "call/messages.h"
#include "call/session_internal.h"
#include "call/support_window.h"
#include "rtc/peer_configuration.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using nlohmann::json;
using testing::Harness;
using Replies = std::vector<std::string>;

// A one-step host under the main window with ready, approved one-step operators whose sends are
// recorded.
struct SupportHost : Harness {
  // The peer connection is not connected to anything; it exists so that each operator's input
  // channel can be a real data channel object rather than a null one.
  SupportHost() : Harness(true) {
    connection = rtc::PeerConnection::create(runtime->executor(), rtc::make_peer_configuration(json::array()), {});
    // The hook is given a link, not an id, so the operator is found by comparing the link's
    // address with those held in the session. A link that matches no participant reports success
    // and leaves no record.
    s().screen_devices.send_control = [this](PeerLink& link, const std::string& text) {
      for (auto& [id, p] : s().participants) {
        if (p.link && &*p.link == &link) {
          // Refusing before the text is stored keeps `replies` to what was delivered, so the tests
          // can count its entries as operators reached.
          if (failing.contains(id)) return false;
          replies[id].push_back(text);
        }
      }
      return true;
    };
  }
  // Sets the fields the session looks at before it counts an operator as taking part in support.
  // Passing false for `support_ready` gives one that is connected and approved but has not
  // announced itself.
  void add(const std::string& id, const std::string& name, bool support_ready = true) {
    Participant& p = peer(id);
    p.approved_name = name;
    p.ready = true;
    p.one_step = true;
    p.support_ready = support_ready;
    link(id).input_channel = connection->create_data_channel("input-v1");
  }
  void support() { run(run_support_channel(s())); }
  void message(const std::string& from, const std::string& text) {
    run(handle_control_message(s(), from, json::parse(text)));
  }
  // Hands over what was recorded and leaves the map empty, so each check sees just the messages
  // since the previous one. An operator that heard nothing has no key, which is why size() counts
  // the operators reached.
  std::map<std::string, Replies> take() { return std::exchange(replies, {}); }

  rtc::PeerConnectionPtr connection;
  std::map<std::string, Replies> replies;
  std::set<std::string> failing;
};

// The recorded messages are compared as text, so the keys stand in alphabetical order with no
// spaces, as nlohmann's default object writes them. `others` is inserted as it is and must already
// be a JSON array.
std::string state(bool active, std::uint64_t epoch, const std::string& others, bool paused) {
  return std::string(R"({"active":)") + (active ? "true" : "false") + R"(,"epoch":)" + std::to_string(epoch) +
         R"(,"others":)" + others + R"(,"paused":)" + (paused ? "true" : "false") + R"(,"type":"support-state"})";
}

TEST(SupportChannelTest, StateIsBroadcastOnlyWhenItChanges) {
  SupportHost h;
  h.add("c", "최");
  h.add("a", "김");
  h.add("b", "이");
  h.add("d", "박", false);  // not ready for support: hears nothing, is nobody's other
  // The holder and epoch are set directly, without a grant, so no "granted" message is expected in
  // front of the states.
  h.s().control_holder = "a";
  h.s().epoch = 4;
  h.support();
  // Only the holder is active and told of the others. They come in id order, "b" before "c",
  // although "c" was added first.
  EXPECT_EQ(h.take(), (std::map<std::string, Replies>{
                          {"a", {state(true, 4, R"([["b","이"],["c","최"]])", false)}},
                          {"b", {state(false, 4, "[]", false)}},
                          {"c", {state(false, 4, "[]", false)}},
                      }));
  h.support();
  EXPECT_TRUE(h.take().empty());

  // One failed send: the others still hear it, and the whole state goes out again.
  h.s().paused = true;
  // Pausing has changed the state, so this pass has something to send. "b" refuses it and stays
  // out of the record, which leaves "a" and "c".
  h.failing.insert("b");
  h.support();
  EXPECT_EQ(h.take().size(), 2u);
  h.failing.clear();
  // Nothing has changed since the last pass; the failed send alone causes this one. "a" and "c"
  // get the same text twice. "a" still holds control, but under a pause its state is inactive and
  // names no others.
  h.support();
  EXPECT_EQ(h.take(), (std::map<std::string, Replies>{
                          {"a", {state(false, 4, "[]", true)}},
                          {"b", {state(false, 4, "[]", true)}},
                          {"c", {state(false, 4, "[]", true)}},
                      }));
  // A participant that leaves forces a new broadcast.
  h.run(remove_participant(h.s(), "c"));
  // Under the pause the texts for "a" and "b" are the same as before "c" left, so it is the
  // departure itself that brings the two messages.
  h.support();
  EXPECT_EQ(h.take().size(), 2u);

  // Outside the support role nothing is sent.
  for (auto off : {&Session::fixture, &Session::console_host, &Session::remote_console}) {
    // A new host for each flag, so that one flag at a time is set and each has to silence the
    // channel by itself.
    SupportHost other;
    other.add("a", "김");
    other.s().*off = true;
    other.support();
    EXPECT_TRUE(other.take().empty());
  }
}

TEST(SupportChannelTest, AutomaticGrantWaitsForTheCandidate) {
  SupportHost h;
  h.add("a", "김", false);
  h.s().control_candidate = "a";
  // A set `awaiting_media` marks an operator whose first screen has not come yet. With
  // `support_ready` false as well, two conditions hold back the grant, and the test lifts them one
  // at a time.
  h.peer("a").awaiting_media = h.now;
  h.support();
  EXPECT_FALSE(h.s().control_holder);
  // Its announcement comes first, its first screen later.
  h.message("a", R"({"type":"support-ready"})");
  // The announcement removes one of the two obstacles. The candidate has to survive the refusal,
  // or the later pass would have nobody to grant control to.
  EXPECT_FALSE(h.s().control_holder);
  EXPECT_EQ(h.s().control_candidate, "a");
  // Drops whatever the announcement caused to be sent, so that the comparison below sees the grant
  // and its state alone.
  h.take();
  h.peer("a").awaiting_media.reset();
  h.support();
  EXPECT_EQ(h.s().control_holder, "a");
  EXPECT_FALSE(h.s().control_candidate);
  // Order matters here: the grant comes before the state, and both carry the epoch the grant has
  // just raised from 0 to 1.
  EXPECT_EQ(h.take()["a"], (Replies{R"({"epoch":1,"type":"granted"})", state(true, 1, "[]", false)}));

  // A failed grant is shown, and the candidate is not kept.
  SupportHost f;
  f.add("a", "김");
  f.s().control_candidate = "a";
  // The operator meets every condition, so the grant is tried, and it fails because its message
  // cannot be sent. No holder may be left behind in that case.
  f.failing.insert("a");
  f.support();
  EXPECT_FALSE(f.s().control_holder);
  EXPECT_FALSE(f.s().control_candidate);
  EXPECT_EQ(f.s().status, "제어 연결 실패 · 입력 채널 연결 중");
}

TEST(SupportChannelTest, PauseAndResumeGiveControlBack) {
  SupportHost h;
  h.add("a", "김");
  h.s().pause_flag = std::make_shared<std::atomic<bool>>(false);
  h.s().control_holder = "a";
  h.s().epoch = 2;
  // Pausing takes control away but remembers the holder as the candidate. The epoch stays at 2,
  // and the operator hears one message, the paused state, with no separate notice that control
  // ended.
  h.command("pause");
  EXPECT_FALSE(h.s().control_holder);
  EXPECT_EQ(h.s().control_candidate, "a");
  EXPECT_EQ(h.take()["a"], Replies{state(false, 2, "[]", true)});
  // The same command toggles back. The candidate is ready, so the grant happens within the
  // command, without a separate support pass, and raises the epoch from 2 to 3.
  h.command("pause");
  EXPECT_EQ(h.s().control_holder, "a");
  EXPECT_EQ(h.take()["a"], (Replies{R"({"epoch":3,"type":"granted"})", state(true, 3, "[]", false)}));
}

TEST(SupportChannelTest, PassChecks) {
  struct Case {
    const char* name;
    const char* from;
    const char* message;
    bool passes;
  };
  // Every case starts from the same host: "a" holds control under epoch 5, "b" and "c" can take
  // it, "n" has not announced itself and "w" still waits for its first screen. The first row is
  // the valid message; the others each break one condition.
  const Case cases[] = {
      {"the holder names a ready operator under the current epoch", "a",
       R"({"type":"support-pass","to":"b","epoch":5})", true},
      {"a stale epoch", "a", R"({"type":"support-pass","to":"b","epoch":4})", false},
      {"no epoch", "a", R"({"type":"support-pass","to":"b"})", false},
      {"not the holder", "b", R"({"type":"support-pass","to":"c","epoch":5})", false},
      {"the sender itself", "a", R"({"type":"support-pass","to":"a","epoch":5})", false},
      {"an operator that never announced itself", "a", R"({"type":"support-pass","to":"n","epoch":5})", false},
      {"an operator still waiting for its first screen", "a", R"({"type":"support-pass","to":"w","epoch":5})",
       false},
      {"a target that is not a text", "a", R"({"type":"support-pass","to":7,"epoch":5})", false},
  };
  // Each case gets its own host, since an accepted pass changes the holder and would alter the
  // starting point of the next.
  for (const Case& c : cases) {
    SupportHost h;
    for (const char* id : {"a", "b", "c", "w"}) h.add(id, id);
    h.add("n", "n", false);
    h.peer("w").awaiting_media = h.now;
    h.s().control_holder = "a";
    h.s().epoch = 5;
    h.message(c.from, c.message);
    // The pass takes effect while the message is handled. A refusal shows as "a" still holding
    // control.
    EXPECT_EQ(h.s().control_holder, c.passes ? "b" : "a") << c.name;
  }
  // While paused no pass is taken; nor from an operator outside the one-step flow.
  SupportHost h;
  h.add("a", "a");
  h.add("b", "b");
  h.s().control_holder = "a";
  h.s().epoch = 5;
  h.s().paused = true;
  h.message("a", R"({"type":"support-pass","to":"b","epoch":5})");
  EXPECT_EQ(h.s().control_holder, "a");
  // The pause is lifted before the sender leaves the one-step flow, so the second refusal can come
  // from `one_step` alone. The message is the one that succeeds in the table.
  h.s().paused = false;
  h.peer("a").one_step = false;
  h.message("a", R"({"type":"support-pass","to":"b","epoch":5})");
  EXPECT_EQ(h.s().control_holder, "a");
}

TEST(SupportChannelTest, ClipboardSettingJoinsTheOneStepFlow) {
  SupportHost h;
  // Filled in by hand because add() would set `one_step` at once, and joining that flow is what
  // this test looks at.
  Participant& p = h.peer("a");
  p.approved_name = "김";
  p.ready = true;
  h.link("a").input_channel = h.connection->create_data_channel("input-v1");
  h.s().control_candidate = "a";
  // A console-mode operator does not take part: its automatic grant goes.
  h.message("a", R"({"type":"clipboard-setting","enabled":true,"oneStep":false})");
  EXPECT_FALSE(p.one_step);
  EXPECT_FALSE(h.s().control_candidate);
  EXPECT_FALSE(p.clipboard_disabled);
  // The candidate was cleared by the message above and is put back, to show that a joining
  // operator keeps it.
  h.s().control_candidate = "a";
  h.message("a", R"({"type":"clipboard-setting","oneStep":true})");
  EXPECT_TRUE(p.one_step);
  EXPECT_EQ(h.s().control_candidate, "a");
  EXPECT_TRUE(p.clipboard_disabled);  // no "enabled" disables the file clipboard
  h.message("a", R"({"type":"clipboard-setting","enabled":true,"oneStep":false})");
  EXPECT_TRUE(p.one_step);  // never left once joined
  EXPECT_EQ(h.s().control_candidate, "a");
}

TEST(SupportChannelTest, OthersAreCutToTwo) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  Pairs three = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  // The list is shortened in place and keeps its first two entries in their order; a shorter list,
  // as below, is left alone.
  truncate_others(three);
  EXPECT_EQ(three, (Pairs{{"a", "1"}, {"b", "2"}}));
  Pairs one = {{"a", "1"}};
  truncate_others(one);
  EXPECT_EQ(one, (Pairs{{"a", "1"}}));
}

// The customer's window as the tests set it up, with every call written down.
class FakeWindow final : public CustomerWindow {
 public:
  // The defaults describe a window that accepts a press: shown, not minimised, on top at the point
  // and hit on its caption. A test changes one of them to see what that condition does.
  bool shown = true;
  bool iconic = false;
  bool on_top = true;
  // No value stands for a hit test that got no answer, which differs from `WindowPart::other`, an
  // answer that names neither the caption nor the minimise button.
  std::optional<WindowPart> part = WindowPart::caption;
  std::optional<ScreenRect> frame = ScreenRect{100, 50, 500, 350};
  std::optional<ScreenRect> work = ScreenRect{0, 0, 1920, 1040};
  std::vector<std::string> calls;

  bool visible_and_enabled(void*) override { return shown; }
  bool minimized(void*) override { return iconic; }
  void show_async(void*, bool minimize) override { calls.push_back(minimize ? "minimize" : "restore"); }
  std::optional<ScreenRect> rect(void*) override { return frame; }
  // Writes the point down even when the answer is no, which lets the tests see the pixel that the
  // message's fractions were turned into.
  bool window_at(void*, std::int32_t x, std::int32_t y) override {
    calls.push_back("at " + std::to_string(x) + "," + std::to_string(y));
    return on_top;
  }
  std::optional<WindowPart> hit_test(void*, std::int32_t, std::int32_t) override { return part; }
  std::optional<ScreenRect> work_area_near(std::int32_t, std::int32_t) override { return work; }
  // Records the move without changing `frame`. Later drag steps therefore have to follow from the
  // grip offset and the pointer, not from where the fake says the window is.
  void move_async(void*, std::int32_t x, std::int32_t y) override {
    calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
  }
};

struct WindowCase {
  const char* name;
  const char* message;
  // Whether the window used up the message. False means that it goes on to be injected as ordinary
  // input.
  bool taken;
  std::vector<std::string> calls;
};

TEST(SupportWindowTest, PressesOnTheWindow) {
  const screen::Monitor monitor{"DISPLAY1", 1920, 1080, 0, 0, true};
  // Its address serves as a window handle that is not null; the fake ignores it.
  int handle = 0;
  const auto unchanged = [](const screen::Monitor&) { return true; };
  // A fraction is scaled by the size less one and rounded: 0.5 of 1919 is 959.5, so x becomes 960,
  // and 1 gives the last pixel, 1919. Rows with no calls were settled before the window was asked
  // about a point.
  const WindowCase cases[] = {
      {"a press on the caption starts a drag", R"({"type":"down","x":0.5,"y":0})", true, {"at 960,0"}},
      {"the integer 1 is the last pixel", R"({"type":"down","x":1,"y":1})", true, {"at 1919,1079"}},
      {"past the edge", R"({"type":"down","x":1.0001,"y":0})", false, {}},
      {"before the edge", R"({"type":"down","x":-0.1,"y":0})", false, {}},
      {"a text coordinate", R"({"type":"down","x":"0.5","y":0})", false, {}},
      {"a right press is injected", R"({"type":"down","button":"right","x":0.5,"y":0})", false, {}},
      {"other input is not the window's", R"({"type":"click","x":0.5,"y":0})", false, {}},
      {"restore from the viewer on a shown window", R"({"type":"support-window","minimize":false})", true, {}},
      {"minimise from the viewer", R"({"type":"support-window","minimize":true})", true, {"minimize"}},
      {"the viewer's request without a choice", R"({"type":"support-window"})", true, {}},
  };
  for (const WindowCase& c : cases) {
    FakeWindow window;
    SupportDrag drag;
    EXPECT_EQ(handle_support_window(drag, window, &handle, json::parse(c.message), monitor, unchanged), c.taken)
        << c.name;
    EXPECT_EQ(window.calls, c.calls) << c.name;
  }

  FakeWindow window;
  SupportDrag drag;
  const json down = json::parse(R"({"type":"down","x":0.5,"y":0.1})");
  // A press that lands on another window or a child control is injected as usual.
  window.on_top = false;
  EXPECT_FALSE(handle_support_window(drag, window, &handle, down, monitor, unchanged));
  window.on_top = true;
  // Everything about the window would allow the press here; the callback's report that the monitor
  // has changed is enough to refuse it.
  EXPECT_FALSE(handle_support_window(drag, window, &handle, down, monitor, [](const screen::Monitor&) { return false; }));
  // The close button of the frame: taken, nothing done; the minimise button minimises.
  window.part = WindowPart::other;
  EXPECT_TRUE(handle_support_window(drag, window, &handle, down, monitor, unchanged));
  EXPECT_FALSE(drag.dragging);
  window.part = WindowPart::minimize_button;
  window.calls.clear();
  EXPECT_TRUE(handle_support_window(drag, window, &handle, down, monitor, unchanged));
  // The last call is compared, not the whole list, because the question about the point is
  // recorded ahead of the minimise.
  EXPECT_EQ(window.calls.back(), "minimize");
  // A window that does not answer the hit test in time is left alone, and the press taken.
  window.part.reset();
  EXPECT_TRUE(handle_support_window(drag, window, &handle, down, monitor, unchanged));
  EXPECT_FALSE(drag.dragging);
  // A minimised or hidden window takes nothing and ends a drag.
  drag.dragging = true;
  window.iconic = true;
  EXPECT_FALSE(handle_support_window(drag, window, &handle, down, monitor, unchanged));
  EXPECT_FALSE(drag.dragging);
  window.iconic = false;
  window.shown = false;
  // A hidden window refuses even the viewer's own request, which a shown window takes.
  EXPECT_FALSE(handle_support_window(drag, window, &handle, json::parse(R"({"type":"support-window","minimize":true})"),
                                     monitor, unchanged));
}

TEST(SupportWindowTest, CaptionDragFollowsThePointerInsideTheWorkArea) {
  // With 1001 pixels a side, fractions are multiplied by 1000, so 0.2 is exactly pixel 200 and no
  // rounding enters the numbers below.
  const screen::Monitor monitor{"DISPLAY1", 1001, 1001, 0, 0, true};
  const auto unchanged = [](const screen::Monitor&) { return true; };
  int handle = 0;
  FakeWindow window;
  window.frame = ScreenRect{100, 50, 500, 350};  // 400 x 300
  window.work = ScreenRect{0, 0, 1000, 960};
  SupportDrag drag;
  auto offer = [&](const char* text) {
    return handle_support_window(drag, window, &handle, json::parse(text), monitor, unchanged);
  };
  EXPECT_FALSE(offer(R"({"type":"drag","x":0.3,"y":0.1})"));  // no drag under way
  ASSERT_TRUE(offer(R"({"type":"down","x":0.2,"y":0.1})"));   // (200, 100) on the caption
  // The drag keeps where the window was gripped, relative to its top left corner: 200 - 100 = 100
  // and 100 - 50 = 50.
  EXPECT_EQ(drag, (SupportDrag{true, 100, 50}));
  window.calls.clear();
  EXPECT_TRUE(offer(R"({"type":"drag","x":0.3,"y":0.2})"));
  EXPECT_TRUE(offer(R"({"type":"drag","x":0,"y":0})"));
  EXPECT_TRUE(offer(R"({"type":"drag","x":1,"y":1})"));
  // Each move is the pointer less the grip, then clamped. (300, 200) gives (200, 150); (0, 0)
  // gives (-100, -50), held at (0, 0); (1000, 1000) gives (900, 950), held at 1000 - 400 = 600 and
  // 960 - 300 = 660. Drag steps do not ask which window is on top.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"move 200,150", "move 0,0", "move 600,660"}));
  // Without the monitor's work area nothing moves, and the drag goes on.
  window.work.reset();
  window.calls.clear();
  EXPECT_TRUE(offer(R"({"type":"drag","x":0.5,"y":0.5})"));
  EXPECT_TRUE(window.calls.empty());
  // The viewer's minimise ends it.
  EXPECT_TRUE(offer(R"({"type":"support-window"})"));
  EXPECT_FALSE(drag.dragging);
}

TEST(SupportWindowTest, ClampToTheWorkArea) {
  // An area left of the primary monitor, so its x coordinates are negative and its right edge is
  // 0.
  const ScreenRect work{-1920, 0, 0, 1040};
  using Point = std::pair<std::int32_t, std::int32_t>;
  // The right edge limits x to 0 - 400 = -400, while y may go up to 1040 - 300 = 740 and is kept.
  EXPECT_EQ(clamp_to_work_area(-100, 500, 400, 300, work), (Point{-400, 500}));
  EXPECT_EQ(clamp_to_work_area(-3000, -20, 400, 300, work), (Point{-1920, 0}));
  // Wider or taller than the area: its left and top edges hold.
  EXPECT_EQ(clamp_to_work_area(-100, 900, 2500, 1200, work), (Point{-1920, 0}));
}

}  // namespace
}  // namespace qb::call
