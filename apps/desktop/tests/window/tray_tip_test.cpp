/*
 * Checks how a session snapshot becomes the tray's state text and balloon flag, where the tip and
 * balloon texts are cut, and which entries the menu holds. The first test runs a table: each entry
 * fills a fresh snapshot, passes it to tray_state and compares both fields of the result. The
 * second feeds states of chosen lengths to the tip and balloon functions and compares UTF-16
 * sizes. The third flattens the menu into pairs so that a whole menu is compared in one step.
 */
#include "window/tray_tip.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/wide_string.h"

namespace qb::window {
namespace {

using call::SessionSnapshot;
using call::SnapshotRow;

SnapshotRow row(std::string name, bool viewing, bool control = false, bool request = false) {
  SnapshotRow r;
  // The id must be built before the next line moves the name away.
  r.id = "id-" + name;
  r.name = std::move(name);
  r.input_open = viewing;
  r.has_control = control;
  r.is_request = request;
  return r;
}

struct Case {
  const char* what;
  std::function<void(SessionSnapshot&)> setup;
  std::string text;
  bool balloon;
};

// Each case adds one condition to a snapshot that also meets every row below it, so only the
// first match can give the expected text.
TEST(TrayTip, FirstMatchingStateWins) {
  const Case cases[] = {
      {"nothing known yet", [](SessionSnapshot&) {}, "서버 연결 중", false},
      {"a code", [](SessionSnapshot& s) { s.access_code = "12345678"; }, "상담원 대기 중", false},
      {"a join request over a code",
       [](SessionSnapshot& s) {
         s.access_code = "12345678";
         s.rows = {row("김상담", false, false, true)};
       },
       "참가 요청 · 호스트 관리에서 확인", true},
      {"viewers over a request",
       [](SessionSnapshot& s) {
         s.access_code = "12345678";
         // The requester is not viewing, so three rows still give a count of 2.
         s.rows = {row("김상담", false, false, true), row("이상담", true), row("박상담", true)};
       },
       "상담원 2명 연결 중", true},
      {"the first controller named, viewers counted",
       [](SessionSnapshot& s) {
         s.access_code = "12345678";
         // The first row views without control, so the name comes from the second row. All three
         // rows view, hence the count of 3.
         s.rows = {row("이상담", true), row("박상담", true, true), row("최상담", true, true)};
       },
       "박상담 님이 조작 중 · 3명", true},
      {"a controller that is not viewing counts no viewer",
       [](SessionSnapshot& s) { s.rows = {row("박상담", false, true)}; }, "박상담 님이 조작 중 · 0명", false},
      {"paused over control",
       [](SessionSnapshot& s) {
         s.rows = {row("박상담", true, true)};
         s.paused = true;
       },
       "원격지원 일시정지", true},
      {"re-checking the server over everything",
       [](SessionSnapshot& s) {
         s.rows = {row("박상담", true, true)};
         s.paused = true;
         s.server_unstable = true;
       },
       "서버 연결 확인 중", true},
  };
  for (const Case& c : cases) {
    SessionSnapshot s;
    c.setup(s);
    const TrayState state = tray_state(s);
    // The streamed label names the failing table entry, and EXPECT lets the remaining entries
    // still run.
    EXPECT_EQ(state.text, c.text) << c.what;
    EXPECT_EQ(state.balloon, c.balloon) << c.what;
  }
}

TEST(TrayTip, TextsAreCutInUtf16CodeUnits) {
  EXPECT_EQ(tray_tip_text(kTrayIdleText), utf8_to_utf16("Quillbeam 호스트 · 접속 대기 중지"));
  EXPECT_EQ(tray_balloon_title(), utf8_to_utf16("Quillbeam 원격 지원"));
  // The prefix is 16 units; a name of Hangul syllables (one unit each) fills the rest.
  const std::string prefix = "Quillbeam 호스트 · ";
  // ASSERT ends the test here because every expected tip size below is worked out from a prefix of
  // 16.
  ASSERT_EQ(utf8_to_utf16(prefix).size(), 16u);
  struct Cut {
    std::size_t state_units;
    std::size_t tip_units;
  };
  // With the 16-unit prefix, 111 units fill the tip exactly at 127, 112 would make 128 and lose
  // one, and 110 stay whole at 126. The balloon has no prefix, so only the state of 300 is cut
  // there, to 255.
  for (const Cut c : {Cut{111, 127}, Cut{112, 127}, Cut{110, 126}, Cut{300, 127}}) {
    std::string state;
    for (std::size_t i = 0; i < c.state_units; ++i) state += "가";
    const std::u16string tip = tray_tip_text(state);
    EXPECT_EQ(tip.size(), c.tip_units) << c.state_units;
    EXPECT_EQ(tip, utf8_to_utf16(prefix + state).substr(0, c.tip_units)) << c.state_units;
    EXPECT_EQ(tray_balloon_text(state).size(), std::min<std::size_t>(c.state_units, 255)) << c.state_units;
  }
  // A character outside the basic plane takes two units, and the cut counts units, not characters.
  std::string wide_state;
  for (int i = 0; i < 60; ++i) wide_state += "😀";
  // Sixty characters make 120 units. The prefix raises that to 136, which is cut to 127, while the
  // balloon's limit of 255 leaves all 120.
  EXPECT_EQ(tray_tip_text(wide_state).size(), 127u);
  EXPECT_EQ(tray_balloon_text(wide_state).size(), 120u);
}

TEST(TrayTip, MenuOffersToStopOnlyWhileASessionRuns) {
  const auto texts = [](bool session) {
    std::vector<std::pair<unsigned, std::string>> out;
    for (const TrayMenuItem& item : tray_menu_items(session)) out.emplace_back(item.command, item.text);
    return out;
  };
  using Items = std::vector<std::pair<unsigned, std::string>>;
  EXPECT_EQ(texts(false), (Items{{1, "호스트 관리 열기"}, {0, ""}, {3, "호스트 종료"}}));
  EXPECT_EQ(texts(true), (Items{{1, "호스트 관리 열기"}, {2, "현재 연결 및 접속 대기 중지"}, {0, ""}, {3, "호스트 종료"}}));
}

}  // namespace
}  // namespace qb::window
