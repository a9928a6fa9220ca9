// The viewer's commands as tables: quality tables and checks, the menu items, the titles, the
// messages (Ctrl+Alt+Delete carries the epoch) and the pending-command limit.
#include <gtest/gtest.h>

#include <functional>

#include "viewer/command_ring.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_state.h"

namespace qb::viewer {
namespace {

// Shared starting point for the menu and title tests, which change a copy. The second monitor is
// selected and the two sizes differ, so a label built from the wrong item shows up.
HostView two_monitors() {
  HostView host;
  host.items = {{"DISPLAY1", 2560, 1440, 0, 0, true}, {"DISPLAY2", 1920, 1080, 0, 0, false}};
  host.selected = "DISPLAY2";
  host.quality = 1;
  host.video = VideoSummary{1920, 1080, 2500, 30};
  return host;
}

// Keeps the table's order, so the comparisons below also fix the order in which the entries are
// offered.
std::vector<std::uint16_t> commands_of(std::span<const QualityItem> table) {
  std::vector<std::uint16_t> out;
  for (const auto& item : table) out.push_back(item.command);
  return out;
}

// A console host is offered two entries out of four. A host that reports no quality gets its own
// pair, 1002 and 1003, even when it is a console.
TEST(ViewerCommandsTest, QualityTables) {
  struct Case {
    const char* what;
    std::optional<std::uint8_t> quality;
    bool console;
    std::vector<std::uint16_t> commands;
  } cases[] = {
      {"full", 2, false, {1006, 1002, 1003, 1007}},
      {"console host", 0, true, {1006, 1002}},
      {"no quality reported wins over console", std::nullopt, true, {1002, 1003}},
  };
  for (const auto& c : cases) {
    HostView host;
    host.quality = c.quality;
    host.console = c.console;
    EXPECT_EQ(commands_of(quality_table(host)), c.commands) << c.what;
  }
  HostView console;
  console.quality = 1;
  console.console = true;
  EXPECT_FALSE(find_quality_item(console, 1007)) << "원본 is never offered to a console host";
  // With no quality reported, the sharp flag decides the check mark: setting it moves the mark
  // from the first entry to the second.
  HostView unknown;
  EXPECT_EQ(quality_table(unknown)[0].label, "자동 · 최대 720p");
  unknown.sharp = true;
  EXPECT_TRUE(quality_item_checked(unknown, quality_table(unknown)[1]));
  EXPECT_FALSE(quality_item_checked(unknown, quality_table(unknown)[0]));
}

TEST(ViewerCommandsTest, SharpToggleAndQualityMessages) {
  HostView host;
  host.quality = 2;
  // The toggle returns to 1002 only from quality 2. From 1, or with nothing reported, it goes to
  // 1003.
  EXPECT_EQ(sharp_toggle_target(host), 1002);
  host.quality = 1;
  EXPECT_EQ(sharp_toggle_target(host), 1003);
  host.quality.reset();
  EXPECT_EQ(sharp_toggle_target(host), 1003);
  EXPECT_EQ(quality_message(2).dump(), R"({"mode":"sharp","type":"quality"})");
  EXPECT_EQ(quality_message(3).dump(), R"({"mode":"original","type":"quality"})");
  EXPECT_EQ(visibility_message(true).dump(), R"({"hidden":true,"type":"viewer-visibility"})");
}

// The frame number is passed before the epoch: 4711 is the frame and 3 the epoch. Both are
// integers, so swapped arguments would compile and only the text would show it.
TEST(ViewerCommandsTest, MessagesThatActOnTheOtherPcCarryTheEpoch) {
  EXPECT_EQ(secure_attention_message(4711, 3).dump(), R"({"epoch":3,"frame":4711,"type":"secure-attention"})");
  EXPECT_EQ(support_window_message(true, 90, 2).dump(),
            R"({"epoch":2,"frame":90,"minimize":true,"type":"support-window"})");
}

TEST(ViewerCommandsTest, MenuItems) {
  const HostView host = two_monitors();
  // Commands are positions counted from 1, the same numbering selected_position uses.
  EXPECT_EQ(monitor_menu_items(host), (std::vector<MenuItem>{{1, "모니터 1 (주 모니터) · 2560×1440"},
                                                             {2, "모니터 2 · 1920×1080"}}));
  EXPECT_EQ(selected_position(host), 2u);
  std::vector<std::uint16_t> console_join;
  for (const auto& item : tool_menu_items(host, false)) console_join.push_back(item.command);
  // This host is not a console and the flag is false, so all four quality entries are present.
  EXPECT_EQ(console_join, (std::vector<std::uint16_t>{1001, 1006, 1002, 1003, 1007, 1008, 1004}));
  HostView console = host;
  console.console = true;
  std::vector<std::uint16_t> with_window;
  for (const auto& item : tool_menu_items(console, true)) with_window.push_back(item.command);
  // The console host loses 1001, 1003 and 1007, while 1020 to 1025 and 1005 appear. Both inputs
  // changed, so this list alone does not tell which one added them.
  EXPECT_EQ(with_window, (std::vector<std::uint16_t>{1006, 1002, 1008, 1020, 1021, 1022, 1023, 1024, 1025, 1004, 1005}));
  EXPECT_EQ(tool_menu_items(console, true).back().label, "Windows에 Ctrl+Alt+Delete 보내기");
}

// The id is cut to its first four bytes, but only where that does not split a UTF-8 character;
// otherwise it is shown whole. The ampersand is doubled because a Windows menu takes a single one
// as a mnemonic mark.
TEST(ViewerCommandsTest, PassItemLabels) {
  struct Case {
    const char* name;
    const char* id;
    const char* label;
  } cases[] = {
      {"김상담", "a7d7cc649d8787be", "김상담 · a7d7 님에게 넘기기"},
      {"R&D 팀", "abcd", "R&&D 팀 · abcd 님에게 넘기기"},
      {"박", "ab", "박 · ab 님에게 넘기기"},
      {"이", "abc\xEA\xB0\x80", "이 · abc\xEA\xB0\x80 님에게 넘기기"},  // the fifth byte is inside a character
      {"최", "abcd\xEA\xB0\x80", "최 · abcd 님에게 넘기기"},
  };
  for (const auto& c : cases) EXPECT_EQ(pass_item_label(c.name, c.id), c.label) << c.id;
}

TEST(ViewerCommandsTest, Titles) {
  const std::string base = base_title("홍길동");
  EXPECT_EQ(base, "Quillbeam · 고객 홍길동");
  EXPECT_EQ(connecting_title(base), "Quillbeam · 고객 홍길동   |   화면 연결 중");
  EXPECT_EQ(reconnecting_title(base), "Quillbeam · 고객 홍길동 · 화면 다시 연결 중");
  EXPECT_EQ(pointing_title(base), "Quillbeam · 고객 홍길동 · 고객에게 가리킬 위치를 클릭하세요");
  EXPECT_EQ(switching_title(base), "Quillbeam · 고객 홍길동 · 모니터 전환 중");

  // After the bar, a pause wins over the video details. Without video only the quality is named,
  // and without a quality the sharp flag supplies the text. 2500 in the summary is printed as 2.5
  // Mbps.
  struct Case {
    const char* what;
    std::function<void(HostView&)> change;
    std::optional<std::string> title;
  } cases[] = {
      {"video", [](HostView&) {}, "Quillbeam · 고객 홍길동 · 모니터 2 · 1920×1080   |   자동 · 1920×1080 · 최대 30 FPS · 목표 2.5 Mbps"},
      {"paused", [](HostView& h) { h.paused = true; }, "Quillbeam · 고객 홍길동 · 모니터 2 · 1920×1080   |   고객이 화면을 잠시 가렸습니다"},
      {"no video", [](HostView& h) { h.video.reset(); }, "Quillbeam · 고객 홍길동 · 모니터 2 · 1920×1080   |   자동 화질"},
      {"no quality, sharp", [](HostView& h) { h.quality.reset(); h.sharp = true; },
       "Quillbeam · 고객 홍길동 · 모니터 2 · 1920×1080   |   글자 선명하게"},
      {"selected monitor unknown", [](HostView& h) { h.selected = "DISPLAY9"; }, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh host for each row keeps one change from leaking into the next.
    HostView host = two_monitors();
    c.change(host);
    EXPECT_EQ(host_title(base, host), c.title) << c.what;
  }
}

TEST(ViewerCommandsTest, PendingCommandsStopAtThirtyTwoButClosingAndSavingAreKept) {
  CommandRing ring;
  for (std::uint16_t i = 0; i < CommandRing::kLimit; ++i) EXPECT_TRUE(ring.push(1008));
  EXPECT_FALSE(ring.push(1012)) << "the 33rd click is ignored";
  // The forced push goes past the limit, which gives 32 + 1 = 33 entries.
  ring.push_always(1040);
  EXPECT_EQ(ring.size(), 33u);
  EXPECT_EQ(ring.take(), 1008);
  // Drains the rest in order. Ending on 1040 shows that the forced command waits its turn behind
  // the earlier ones and that the refused 1012 was not stored.
  std::optional<std::uint16_t> last;
  while (auto next = ring.take()) last = next;
  EXPECT_EQ(last, 1040);
  EXPECT_FALSE(ring.take());

  // This state is shared by the whole process, so it is reset before use and again at the end.
  reset_viewer_state();
  EXPECT_FALSE(viewer_flag());
  EXPECT_TRUE(push_viewer_event(1025));
  EXPECT_TRUE(viewer_flag());
  viewer_state().zoom_percent = 150;
  EXPECT_EQ(viewer_state_field(), 150);
  reset_viewer_state();
  EXPECT_EQ(viewer_state_field(), 0);
  EXPECT_FALSE(viewer_flag());
}

}  // namespace
}  // namespace qb::viewer
