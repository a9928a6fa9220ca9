/*
 * Checks how history entries become list rows, which row is selected and what the detail line
 * says. With the flag false, history_list gives one row per session; with it true, the events of
 * the remembered entry's session. The list tests share kFile and compare rows through events(),
 * which flattens each row to one string.
 */
#include "window/history_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb::window {
namespace {

using profile::History;

History entry(std::string session, std::string time, std::string event, std::string note = "",
              std::string address = "12345678") {
  return {std::move(session), std::move(time), "ws://127.0.0.1:9", std::move(address), "회계팀 PC", "데모 상담원",
          std::move(event), std::move(note)};
}

std::vector<std::string> events(const HistoryList& list) {
  std::vector<std::string> out;
  for (const History& h : list.rows) out.push_back(h.session + " " + h.event + " " + h.note);
  return out;
}

// Order matters here: the tests pick entries by index and expect later ones first.
const std::vector<History> kFile = {
    entry("s1", "2026-12-01 09:00:00", "연결", "프린터 설정"),
    entry("s1", "2026-12-01 09:05:00", "제어 시작"),
    entry("s2", "2026-12-02 10:00:00", "연결"),
    entry("s1", "2026-12-01 09:00:00", "연결", "", "D-00112233445566778899aabb"),  // another PC, same session id
    entry("s2", "2026-12-02 10:30:00", "종료"),
};

TEST(HistoryList, OneRowPerSessionNewestFirst) {
  const HistoryList list = history_list(kFile, false, std::nullopt);
  // Newest means latest in the file, not by time: the last s1 entry is stamped a day before s2 yet
  // comes first. Each row shows its session's first entry, so s2 reads "연결" and not "종료".
  EXPECT_EQ(events(list), (std::vector<std::string>{"s1 연결 ", "s2 연결 ", "s1 연결 프린터 설정"}));
  EXPECT_EQ(list.selected, 0u);
  const HistoryList kept = history_list(kFile, false, kFile[2]);
  EXPECT_EQ(kept.selected, 1u) << "the remembered session stays selected";
}

TEST(HistoryList, DetailShowsOneSessionWithItsFirstNote) {
  const HistoryList list = history_list(kFile, true, kFile[0]);
  // The second event has no note of its own and takes the session's first one. The s1 entry of the
  // other address stays out, so a session is identified by address as well as id.
  EXPECT_EQ(events(list), (std::vector<std::string>{"s1 제어 시작 프린터 설정", "s1 연결 프린터 설정"}));
  EXPECT_EQ(list.selected, 1u) << "the remembered event, by time and event";
  // Detail without a remembered entry has no session to show, so it yields no rows.
  EXPECT_EQ(history_list(kFile, true, std::nullopt).rows.size(), 0u);
  EXPECT_FALSE(history_list({}, false, std::nullopt).selected);
}

TEST(HistoryList, DetailLine) {
  const History with_note = entry("s1", "t", "e", "프린터 드라이버를 다시 설치하고 기본 프린터를 바꿨습니다");
  const History plain = entry("s1", "t", "e");
  // The 31-character note keeps its first 18 and last 9 characters around the ellipsis, counted in
  // characters, not UTF-8 bytes.
  EXPECT_EQ(history_detail_line(&with_note, true), "12345678   ·   프린터 드라이버를 다시 설치하고 …린터를 바꿨습니다");
  EXPECT_EQ(history_detail_line(&plain, true), "PC ID  12345678     ·     ws://127.0.0.1:9");
  EXPECT_EQ(history_detail_line(nullptr, true), "항목을 선택하면 PC ID와 서버 주소를 볼 수 있습니다.");
  EXPECT_EQ(history_detail_line(nullptr, false), "이 PC로 고객에게 연결하면 상담 이력이 표시됩니다.");
}

}  // namespace
}  // namespace qb::window
