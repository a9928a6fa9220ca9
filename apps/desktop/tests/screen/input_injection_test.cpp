/*
 * Checks how remote input events, given as JSON, turn into cursor, mouse and key calls. Table rows
 * go through apply_input_event with a recording desktop in place of the real one, and three
 * results are compared: the reply, the lines the desktop recorded and the held-button state
 * afterwards. That state sits behind held_buttons() and outlives a single call, so tests set it
 * before they act. The remaining tests call the smaller steps directly: type names, coordinate
 * scaling, key tables, the control-character filter and the release of held buttons.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording_desktop.h"
#include "screen/held_buttons.h"
#include "screen/input_injection.h"
#include "screen/input_keys.h"

namespace qb::screen {
namespace {

using nlohmann::json;
using test::RecordingDesktop;
using Lines = std::vector<std::string>;

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, which does not search unnamed
// namespaces. That is why the unnamed namespace is closed above and reopened below; moved inside
// it, failures would no longer show pixels as "(x, y)".
void PrintTo(const Pixel& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }

namespace {

// A monitor left of and above the primary one, so every target shows the origin being added.
const Monitor kMonitor{"DISPLAY2", 1920, 1080, -1920, -100, false};

// How the recording desktop misbehaves for one row; the defaults describe a desktop that
// cooperates. Rows fill it with designated initializers, which must follow the order of
// declaration here, so reordering the members breaks those rows.
struct Setup {
  bool monitor_changed = false;
  bool foreground_protected = false;
  bool target_protected = false;
  bool cursor_fails = false;
  // How many inputs of one send count as accepted; the default is the largest 32-bit value, so
  // nothing is cut. The recorded line still lists the whole batch: with a limit of 1, a click is
  // recorded as "mouse 0x2/0 0x4/0" but gets no reply.
  std::uint32_t accept_limit = ~0u;
};

// One table row: an event, the state it meets and all that it may leave behind. Members are filled
// by position, and the trailing setup can be left out.
struct Case {
  const char* name;
  const char* event;
  std::uint32_t held_before;
  // An empty reply alone does not prove that nothing happened: outside fixture mode a move, key or
  // text that was carried out also returns none. Only `sent` and `held_after` tell the two apart.
  const char* reply;  // nullptr: refused
  // One string per desktop call, in call order; inputs sent together share a string, separated by
  // spaces. Mouse inputs read flags/data, as in "mouse 0x800/-120" for a wheel turn. Key inputs
  // read virtual key/UTF-16 unit/flags, where flag 0x1 marks an extended key, 0x2 a release and
  // 0x4 a typed character.
  Lines sent;
  std::uint32_t held_after;
  Setup setup = {};
};

class InputInjectionTest : public ::testing::Test {
 protected:
  // The held-button state is shared by the whole process, so it is cleared on both sides of a
  // test; otherwise a button left held by one test would change what a later down, drag or up
  // does.
  void SetUp() override { held_buttons().store(0); }
  void TearDown() override { held_buttons().store(0); }

  // Plays each row on its own. A missing reply where one is expected ends the whole table, because
  // ASSERT_TRUE returns from this function; the other mismatches are noted and the next row still
  // runs.
  void run(const std::vector<Case>& cases, bool fixture) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // A new desktop for each row keeps recorded lines, question counts and failure settings from
      // leaking into the next one.
      RecordingDesktop desktop;
      desktop.monitor_changed = c.setup.monitor_changed;
      desktop.foreground_is_protected = c.setup.foreground_protected;
      desktop.target_is_protected = c.setup.target_protected;
      desktop.cursor_fails = c.setup.cursor_fails;
      desktop.accept_limit = c.setup.accept_limit;
      held_buttons().store(c.held_before);
      const std::optional<json> reply = apply_input_event(json::parse(c.event), fixture, kMonitor, desktop);
      if (c.reply == nullptr) {
        // The streamed text is evaluated only when the check fails, that is when a reply exists,
        // so the empty optional is not dereferenced.
        EXPECT_FALSE(reply.has_value()) << reply->dump();
      } else {
        ASSERT_TRUE(reply.has_value());
        // Both sides are compared as parsed JSON, so the order of members and the spacing in the
        // table do not matter.
        EXPECT_EQ(*reply, json::parse(c.reply));
      }
      EXPECT_EQ(desktop.sent(), c.sent);
      EXPECT_EQ(held_buttons().load(), c.held_after);
      if (fixture) {
        // Comparing `sent` alone would miss calls that only query the desktop, such as asking
        // whether a window is protected; the question count covers those.
        EXPECT_EQ(desktop.questions(), 0) << "the fixture mode asks nothing of the desktop";
      }
    }
  }
};

// A held button is stored as its release flag, not its press flag. In the tables, letting L go is
// recorded as "mouse 0x4/0" and letting R go as "mouse 0x10/0".
constexpr std::uint32_t L = kLeftUp;
constexpr std::uint32_t R = kRightUp;

// Coordinates run from 0 to 1 inclusive and are scaled by size minus one, then shifted by the
// monitor's origin. For x = 1, 1 * 1919 - 1920 gives -1; for y = 0.5, 539.5 rounds to 540, and 540
// - 100 gives 440. Values outside the range, or not numbers, are refused before the cursor moves.
TEST_F(InputInjectionTest, PointerEvents) {
  // The cursor is placed before any button or wheel input, so a wheel event with a bad delta has
  // already moved it. Delta must be an integer that fits a signed 64-bit value and is clamped to
  // 1200 either way: 5000 becomes 1200, while 120.0 is refused. A second down releases the held
  // button first, but a click leaves it held.
  run({
          {"move to the top-left corner", R"({"type":"move","x":0,"y":0,"epoch":1,"frame":9})", 0, nullptr,
           {"cursor -1920,-100"}, 0},
          {"move to the last pixel", R"({"type":"move","x":1.0,"y":1.0})", 0, nullptr, {"cursor -1,979"}, 0},
          {"move halfway rounds up", R"({"type":"move","x":0.5,"y":0.5})", 0, nullptr, {"cursor -960,440"}, 0},
          {"move keeps a held button", R"({"type":"move","x":0,"y":0})", L, nullptr, {"cursor -1920,-100"}, L},
          {"coordinate as text", R"({"type":"move","x":"0.5","y":0.5})", 0, nullptr, {}, 0},
          {"coordinate missing", R"({"type":"click","x":0.5})", 0, nullptr, {}, 0},
          {"coordinate null", R"({"type":"down","x":null,"y":0.5})", 0, nullptr, {}, 0},
          {"just past the right edge", R"({"type":"click","x":1.0001,"y":0.5})", 0, nullptr, {}, 0},
          {"just before the top edge", R"({"type":"click","x":0.5,"y":-0.0001})", 0, nullptr, {}, 0},
          {"huge coordinate", R"({"type":"click","x":1e308,"y":0.5})", 0, nullptr, {}, 0},
          {"drag with nothing held", R"({"type":"drag","x":0.5,"y":0.5})", 0, nullptr, {}, 0},
          {"drag while held", R"({"type":"drag","x":0,"y":1})", L, R"({"type":"applied","x":-1920,"y":979})",
           {"cursor -1920,979"}, L},
          {"down without button is left", R"({"type":"down","x":0,"y":0})", 0,
           R"({"type":"applied","x":-1920,"y":-100})", {"cursor -1920,-100", "mouse 0x2/0"}, L},
          {"down right", R"({"type":"down","button":"right","x":0,"y":0})", 0,
           R"({"type":"applied","x":-1920,"y":-100})", {"cursor -1920,-100", "mouse 0x8/0"}, R},
          {"button names are exact", R"({"type":"down","button":"Right","x":0,"y":0})", 0,
           R"({"type":"applied","x":-1920,"y":-100})", {"cursor -1920,-100", "mouse 0x2/0"}, L},
          {"button not a text is left", R"({"type":"down","button":2,"x":0,"y":0})", 0,
           R"({"type":"applied","x":-1920,"y":-100})", {"cursor -1920,-100", "mouse 0x2/0"}, L},
          {"second down lets the first go", R"({"type":"down","x":0,"y":0})", R,
           R"({"type":"applied","x":-1920,"y":-100})", {"cursor -1920,-100", "mouse 0x10/0", "mouse 0x2/0"}, L},
          {"up lets the button go", R"({"type":"up","epoch":3})", L, R"({"type":"released"})", {"mouse 0x4/0"}, 0},
          {"up with nothing held", R"({"type":"up"})", 0, R"({"type":"released"})", {}, 0},
          {"click", R"({"type":"click","x":1,"y":0})", 0, R"({"type":"applied","x":-1,"y":-100})",
           {"cursor -1,-100", "mouse 0x2/0 0x4/0"}, 0},
          {"right click", R"({"type":"click","button":"right","x":1,"y":0})", 0,
           R"({"type":"applied","x":-1,"y":-100})", {"cursor -1,-100", "mouse 0x8/0 0x10/0"}, 0},
          {"click leaves a held button alone", R"({"type":"click","x":0,"y":0})", R,
           R"({"type":"applied","x":-1920,"y":-100})", {"cursor -1920,-100", "mouse 0x2/0 0x4/0"}, R},
          {"wheel", R"({"type":"wheel","x":0,"y":0,"delta":-120})", 0, R"({"type":"applied","x":-1920,"y":-100})",
           {"cursor -1920,-100", "mouse 0x800/-120"}, 0},
          {"wheel clamped up", R"({"type":"wheel","x":0,"y":0,"delta":5000})", 0,
           R"({"type":"applied","x":-1920,"y":-100})", {"cursor -1920,-100", "mouse 0x800/1200"}, 0},
          {"wheel clamped down", R"({"type":"wheel","x":0,"y":0,"delta":-9223372036854775808})", 0,
           R"({"type":"applied","x":-1920,"y":-100})", {"cursor -1920,-100", "mouse 0x800/-1200"}, 0},
          {"wheel at the signed limit", R"({"type":"wheel","x":0,"y":0,"delta":9223372036854775807})", 0,
           R"({"type":"applied","x":-1920,"y":-100})", {"cursor -1920,-100", "mouse 0x800/1200"}, 0},
          {"wheel past the signed limit", R"({"type":"wheel","x":0,"y":0,"delta":9223372036854775808})", 0, nullptr,
           {"cursor -1920,-100"}, 0},
          {"wheel with a fraction", R"({"type":"wheel","x":0,"y":0,"delta":120.0})", 0, nullptr,
           {"cursor -1920,-100"}, 0},
          {"wheel without delta moves but turns nothing", R"({"type":"wheel","x":0,"y":0})", 0, nullptr,
           {"cursor -1920,-100"}, 0},
      },
      false);
}

// Refusals differ by event. Over a protected window, down and move release the held button without
// placing the cursor, while a click leaves it held. When the cursor cannot be placed, no button
// input follows. A changed monitor stops everything before it starts, so even up sends nothing and
// the button stays in the held state.
TEST_F(InputInjectionTest, PointerRefusals) {
  run({
          {"down over a protected window lets the held button go", R"({"type":"down","x":0,"y":0})", R, nullptr,
           {"mouse 0x10/0"}, 0, {.target_protected = true}},
          {"move over a protected window lets the held button go", R"({"type":"move","x":0,"y":0})", L, nullptr,
           {"mouse 0x4/0"}, 0, {.target_protected = true}},
          {"click over a protected window does not", R"({"type":"click","x":0,"y":0})", L, nullptr, {}, L,
           {.target_protected = true}},
          {"cursor refused: no down", R"({"type":"down","x":0,"y":0})", 0, nullptr, {}, 0, {.cursor_fails = true}},
          {"cursor refused: no click", R"({"type":"click","x":0,"y":0})", 0, nullptr, {}, 0, {.cursor_fails = true}},
          {"click only half accepted", R"({"type":"click","x":0,"y":0})", 0, nullptr,
           {"cursor -1920,-100", "mouse 0x2/0 0x4/0"}, 0, {.accept_limit = 1}},
          {"down's count is not checked", R"({"type":"down","x":0,"y":0})", 0,
           R"({"type":"applied","x":-1920,"y":-100})", {"cursor -1920,-100", "mouse 0x2/0"}, L, {.accept_limit = 0}},
          {"changed monitor refuses a click", R"({"type":"click","x":0,"y":0})", 0, nullptr, {}, 0,
           {.monitor_changed = true}},
          {"changed monitor refuses even up", R"({"type":"up"})", L, nullptr, {}, L, {.monitor_changed = true}},
      },
      false);
}

// Keys, chords and text depend on the foreground window being unprotected, not on the window under
// the cursor. A press and its release go out in one batch. Of the three, only a chord gets a reply
// here.
TEST_F(InputInjectionTest, KeysChordsAndText) {
  // Chord modifiers go down as ctrl, shift, alt and come up in reverse around the key; at least
  // one must be exactly true. Text must be a single character and is sent as UTF-16 units, each
  // with its own press and release: U+1F600 becomes 0xD83D then 0xDE00, so four inputs.
  run({
          {"named key", R"({"type":"key","key":"Enter","epoch":1,"frame":2})", 0, nullptr,
           {"keys 0xD/0x0/0x0 0xD/0x0/0x2"}, 0},
          {"extended named key", R"({"type":"key","key":"ArrowLeft"})", 0, nullptr, {"keys 0x25/0x0/0x1 0x25/0x0/0x3"}, 0},
          {"Delete is extended", R"({"type":"key","key":"Delete"})", 0, nullptr, {"keys 0x2E/0x0/0x1 0x2E/0x0/0x3"}, 0},
          {"key names are case-sensitive", R"({"type":"key","key":"enter"})", 0, nullptr, {}, 0},
          {"unknown key", R"({"type":"key","key":"F1"})", 0, nullptr, {}, 0},
          {"chord name is no key name", R"({"type":"key","key":"Left"})", 0, nullptr, {}, 0},
          {"key as a number", R"({"type":"key","key":13})", 0, nullptr, {}, 0},
          {"key missing", R"({"type":"key"})", 0, nullptr, {}, 0},
          {"key with a protected foreground", R"({"type":"key","key":"Enter"})", 0, nullptr, {}, 0,
           {.foreground_protected = true}},
          {"ctrl+a presses A", R"({"type":"chord","key":"a","ctrl":true})", 0, R"({"type":"applied","key":"a"})",
           {"keys 0x11/0x0/0x0 0x41/0x0/0x0 0x41/0x0/0x2 0x11/0x0/0x2"}, 0},
          {"every modifier, in order, released in reverse", R"({"type":"chord","key":"Left","alt":true,"shift":true,"ctrl":true})",
           0, R"({"type":"applied","key":"Left"})",
           {"keys 0x11/0x0/0x0 0x10/0x0/0x0 0x12/0x0/0x0 0x25/0x0/0x1 0x25/0x0/0x3 0x12/0x0/0x2 0x10/0x0/0x2 0x11/0x0/0x2"}, 0},
          {"shift+digit", R"({"type":"chord","key":"7","shift":true,"ctrl":false})", 0, R"({"type":"applied","key":"7"})",
           {"keys 0x10/0x0/0x0 0x37/0x0/0x0 0x37/0x0/0x2 0x10/0x0/0x2"}, 0},
          {"arrow name of key is no chord key", R"({"type":"chord","key":"ArrowLeft","ctrl":true})", 0, nullptr, {}, 0},
          {"chord without modifiers", R"({"type":"chord","key":"a"})", 0, nullptr, {}, 0},
          {"chord with false modifiers", R"({"type":"chord","key":"a","ctrl":false,"shift":false,"alt":false})", 0,
           nullptr, {}, 0},
          {"modifiers count only when exactly true", R"({"type":"chord","key":"a","ctrl":1,"shift":"true","alt":null})",
           0, nullptr, {}, 0},
          {"chord key of two letters", R"({"type":"chord","key":"ab","ctrl":true})", 0, nullptr, {}, 0},
          {"chord key beyond ASCII", R"({"type":"chord","key":"é","ctrl":true})", 0, nullptr, {}, 0},
          {"chord with a protected foreground", R"({"type":"chord","key":"c","ctrl":true})", 0, nullptr, {}, 0,
           {.foreground_protected = true}},
          {"Korean character", R"({"type":"text","text":"한"})", 0, nullptr, {"keys 0x0/0xD55C/0x4 0x0/0xD55C/0x6"}, 0},
          {"character outside the BMP types both surrogates", R"({"type":"text","text":"😀"})", 0, nullptr,
           {"keys 0x0/0xD83D/0x4 0x0/0xD83D/0x6 0x0/0xDE00/0x4 0x0/0xDE00/0x6"}, 0},
          {"accented letter", R"({"type":"text","text":"é"})", 0, nullptr, {"keys 0x0/0xE9/0x4 0x0/0xE9/0x6"}, 0},
          {"two characters", R"({"type":"text","text":"ab"})", 0, nullptr, {}, 0},
          {"no character", R"({"type":"text","text":""})", 0, nullptr, {}, 0},
          {"tab", R"({"type":"text","text":"\t"})", 0, nullptr, {}, 0},
          {"delete character", R"({"type":"text","text":"\u007f"})", 0, nullptr, {}, 0},
          {"C1 control", R"({"type":"text","text":"\u0085"})", 0, nullptr, {}, 0},
          {"text as a number", R"({"type":"text","text":5})", 0, nullptr, {}, 0},
          {"text with a protected foreground", R"({"type":"text","text":"a"})", 0, nullptr, {}, 0,
           {.foreground_protected = true}},
      },
      false);
}

// Anything but the known type names is dropped without touching the desktop or the held state. The
// last two rows start with a button held, since an "up" wrongly read from an array or a bare
// string would show only as that button being released.
TEST_F(InputInjectionTest, OnlyTheNineTypesApply) {
  run({
          {"type in other case", R"({"type":"Click","x":0,"y":0})", 0, nullptr, {}, 0},
          {"pointer gesture", R"({"type":"pointer","x":0,"y":0,"frame":1})", 0, nullptr, {}, 0},
          {"secure attention", R"({"type":"secure-attention"})", 0, nullptr, {}, 0},
          {"support window", R"({"type":"support-window","x":0,"y":0})", 0, nullptr, {}, 0},
          {"type missing", R"({"x":0,"y":0})", 0, nullptr, {}, 0},
          {"type not a text", R"({"type":1})", 0, nullptr, {}, 0},
          {"not an object", R"(["up"])", L, nullptr, {}, L},
          {"a bare text", R"("up")", L, nullptr, {}, L},
      },
      false);
}

// With the fixture flag set, events are still validated and the held state still changes, but
// nothing is sent. Move, key and text also reply here, unlike in the tables above. A down that
// replaces another held button just swaps the stored value, L to R, with no release recorded.
TEST_F(InputInjectionTest, FixtureModeRepliesWithWhatItWouldDo) {
  // The row with four failure settings switched on still expects an applied reply: none of them
  // may influence this mode. Bad input is refused as usual, as with a wheel that has no delta or a
  // chord without modifiers.
  run({
          {"move", R"({"type":"move","x":1,"y":1})", 0, R"({"type":"applied","x":-1,"y":979})", {}, 0},
          {"down holds without pressing", R"({"type":"down","button":"right","x":0,"y":0})", L,
           R"({"type":"applied","x":-1920,"y":-100})", {}, R},
          {"drag while held", R"({"type":"drag","x":0,"y":0})", L, R"({"type":"applied","x":-1920,"y":-100})", {}, L},
          {"drag with nothing held", R"({"type":"drag","x":0,"y":0})", 0, nullptr, {}, 0},
          {"up forgets the button", R"({"type":"up"})", R, R"({"type":"released"})", {}, 0},
          {"click", R"({"type":"click","x":0,"y":1})", 0, R"({"type":"applied","x":-1920,"y":979})", {}, 0},
          {"wheel", R"({"type":"wheel","x":0,"y":0,"delta":240})", 0, R"({"type":"applied","x":-1920,"y":-100})", {}, 0},
          {"wheel without delta", R"({"type":"wheel","x":0,"y":0})", 0, nullptr, {}, 0},
          {"key", R"({"type":"key","key":"F5"})", 0, R"({"type":"applied","key":"F5"})", {}, 0},
          {"unknown key", R"({"type":"key","key":"F6"})", 0, nullptr, {}, 0},
          {"text replies with the word text", R"({"type":"text","text":"한"})", 0, R"({"type":"applied","key":"text"})",
           {}, 0},
          {"text replies with its key when it has one", R"({"type":"text","text":"a","key":"x"})", 0,
           R"({"type":"applied","key":"x"})", {}, 0},
          {"text of two characters", R"({"type":"text","text":"한글"})", 0, nullptr, {}, 0},
          {"chord", R"({"type":"chord","key":"V","ctrl":true})", 0, R"({"type":"applied","key":"V"})", {}, 0},
          {"chord without modifiers", R"({"type":"chord","key":"V"})", 0, nullptr, {}, 0},
          {"no desktop check: protected and changed", R"({"type":"click","x":0,"y":0})", 0,
           R"({"type":"applied","x":-1920,"y":-100})", {}, 0,
           {.monitor_changed = true, .foreground_protected = true, .target_protected = true, .cursor_fails = true}},
          {"unknown type", R"({"type":"pointer","x":0,"y":0})", 0, nullptr, {}, 0},
      },
      true);
}

// Each name must map to its own enumerator, so two swapped entries in the lookup would be caught,
// not just a missing one.
TEST(InputTypeTest, NamesMatchExactly) {
  const std::pair<const char*, InputType> names[] = {
      {"up", InputType::up},       {"key", InputType::key},     {"down", InputType::down},
      {"drag", InputType::drag},   {"move", InputType::move},   {"text", InputType::text},
      {"wheel", InputType::wheel}, {"chord", InputType::chord}, {"click", InputType::click}};
  for (const auto& [name, type] : names) {
    EXPECT_EQ(input_type(json{{"type", name}}), type) << name;
    // One trailing space must already break the match, which rules out prefix comparison and
    // trimming.
    EXPECT_EQ(input_type(json{{"type", std::string(name) + " "}}), std::nullopt) << name;
  }
  // json::array forces a flat array holding the same two strings. Only an object can carry a type,
  // so this must give no value.
  EXPECT_EQ(input_type(json::array({"type", "up"})), std::nullopt);
}

// The last pixel is size minus one, so 1.0 on a width of 1920 gives 1919 and on a width of 1 gives
// 0. The widest monitor checks that the scaling does not overflow 32 bits. NaN needs rows of its
// own because every ordered comparison with it is false, so a plain "below 0 or above 1" test
// would let it through.
TEST(NormalizedToPixelTest, Edges) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // This local Case hides the table type of the same name for the length of this test. An empty
  // pixel means the input is refused, which includes sizes of zero or less.
  struct Case {
    double x, y;
    std::int32_t width, height;
    std::optional<Pixel> pixel;
  } cases[] = {
      {0.0, 0.0, 1920, 1080, Pixel{0, 0}},
      {1.0, 1.0, 1920, 1080, Pixel{1919, 1079}},
      {0.5, 0.5, 1920, 1080, Pixel{960, 540}},  // 959.5 rounds away from zero
      {0.25, 0.75, 1920, 1080, Pixel{480, 809}},  // 479.75 and 809.25
      {-0.0, -0.0, 1920, 1080, Pixel{0, 0}},
      {1.0, 1.0, 1, 1, Pixel{0, 0}},
      {1.0, 0.0, std::numeric_limits<std::int32_t>::max(), 1, Pixel{std::numeric_limits<std::int32_t>::max() - 1, 0}},
      {-0.0001, 0.5, 1920, 1080, std::nullopt},
      {1.0001, 0.5, 1920, 1080, std::nullopt},
      {0.5, 1.0001, 1920, 1080, std::nullopt},
      {nan, 0.5, 1920, 1080, std::nullopt},
      {0.5, nan, 1920, 1080, std::nullopt},
      {inf, 0.5, 1920, 1080, std::nullopt},
      {0.5, 0.5, 0, 1080, std::nullopt},
      {0.5, 0.5, 1920, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    // These rows have no names, so the inputs are printed to identify the one that failed.
    EXPECT_EQ(normalized_to_pixel(c.x, c.y, c.width, c.height), c.pixel) << c.x << "," << c.y << " " << c.width << "x" << c.height;
  }
}

// The expected values are Windows virtual-key codes. The name set is closed and matched exactly,
// so adding a key means extending this table too.
TEST(InputKeysTest, NamedKeyTable) {
  const std::pair<const char*, std::uint16_t> table[] = {
      {"Backspace", 0x08}, {"Tab", 0x09},        {"Enter", 0x0D},      {"Escape", 0x1B},
      {"PageUp", 0x21},    {"PageDown", 0x22},   {"End", 0x23},        {"Home", 0x24},
      {"ArrowLeft", 0x25}, {"ArrowUp", 0x26},    {"ArrowRight", 0x27}, {"ArrowDown", 0x28},
      {"Delete", 0x2E},    {"F2", 0x71},         {"F3", 0x72},         {"F5", 0x74}};
  for (const auto& [name, vk] : table) EXPECT_EQ(named_key_vk(name), vk) << name;
  // Near misses: a single letter, a chord-only name, wrong case, function keys next to the
  // accepted ones and a trailing space.
  for (const char* unknown : {"", "a", "A", "Left", "BACKSPACE", "escape", "F1", "F4", "Enter ", "Space"}) {
    EXPECT_EQ(named_key_vk(unknown), std::nullopt) << unknown;
  }
}

// Letters and digits have virtual-key codes equal to their uppercase ASCII values, so the
// character itself serves as the expected code.
TEST(InputKeysTest, ChordKeyTable) {
  for (char c = 'A'; c <= 'Z'; ++c) {
    EXPECT_EQ(chord_key_vk(std::string(1, c)), static_cast<std::uint16_t>(c));
    // The lowercase letter must give the uppercase code: for 'B', 66 - 65 + 97 is 98, which is
    // 'b', and the result must still be 66. Shift is therefore never implied by the case of a
    // chord key.
    EXPECT_EQ(chord_key_vk(std::string(1, static_cast<char>(c - 'A' + 'a'))), static_cast<std::uint16_t>(c));
  }
  for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(chord_key_vk(std::string(1, c)), static_cast<std::uint16_t>(c));
  const std::pair<const char*, std::uint16_t> named[] = {{"Tab", 0x09},      {"Enter", 0x0D}, {"PageUp", 0x21},
                                                         {"PageDown", 0x22}, {"End", 0x23},   {"Home", 0x24},
                                                         {"Left", 0x25},     {"Up", 0x26},    {"Right", 0x27},
                                                         {"Down", 0x28}};
  for (const auto& [name, vk] : named) EXPECT_EQ(chord_key_vk(name), vk) << name;
  // Chords use "Left" where named keys use "ArrowLeft", and some named keys, such as Delete,
  // Escape and F2, are no chord keys. The last entry is one accented letter in two UTF-8 bytes.
  for (const char* unknown : {"", " ", "-", "ArrowLeft", "Delete", "Escape", "F2", "left", "ab", "\xC3\xA9"}) {
    EXPECT_EQ(chord_key_vk(unknown), std::nullopt) << unknown;
  }
}

// A true result means the text must not be typed. Covered are the ends of the control ranges,
// 0x7F, U+0080 and U+009F in UTF-8, a control character in the middle of other text, and a byte
// that is not valid UTF-8.
TEST(InputKeysTest, ControlCharactersAreFiltered) {
  for (const char* control : {"\x01", "\x1F", "\x7F", "\xC2\x80", "\xC2\x9F", "a\tb", "\xFF"}) {
    EXPECT_TRUE(filter_input_char(control)) << control;
  }
  // The length is given explicitly because a plain C string would end at the NUL and arrive empty,
  // and empty text is not filtered.
  EXPECT_TRUE(filter_input_char(std::string_view("\0", 1)));
  // U+00A0 is the first character after the control range, so it guards the upper bound. Empty
  // text passes this filter; the "no character" row shows that apply_input_event refuses it all
  // the same.
  for (const char* plain : {" ", "~", "\xC2\xA0", "한", "\xF0\x9F\x98\x80", ""}) EXPECT_FALSE(filter_input_char(plain)) << plain;
}

// Several threads may try to release the same button, and only the one that takes the stored value
// may send the release. Reading the value and clearing it in two separate steps could let two
// threads send it.
TEST(HeldButtonsTest, ReleasedAtMostOnce) {
  held_buttons().store(kRightUp);
  RecordingDesktop desktop;
  std::vector<std::thread> holders;
  for (int i = 0; i < 8; ++i) holders.emplace_back([&desktop] { release_held_buttons(false, desktop); });
  // All threads are joined before the record is read, since they share the desktop by reference.
  for (auto& t : holders) t.join();
  EXPECT_EQ(desktop.sent(), (Lines{"mouse 0x10/0"}));
  EXPECT_EQ(held_buttons().load(), 0u);
  // With nothing held any more, a further call must leave the record at one line.
  release_held_buttons(false, desktop);
  EXPECT_EQ(desktop.sent().size(), 1u);
}

TEST(HeldButtonsTest, OnlyClearForgetsWithoutSending) {
  held_buttons().store(kLeftUp);
  RecordingDesktop desktop;
  // The first argument selects clearing alone: the state is dropped and the desktop hears nothing.
  // This matches fixture mode, where the press was never sent either.
  release_held_buttons(true, desktop);
  EXPECT_EQ(held_buttons().load(), 0u);
  EXPECT_TRUE(desktop.sent().empty());
}

}  // namespace
}  // namespace qb::screen
