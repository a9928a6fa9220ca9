/*
 * Tests how a session snapshot and the window's own inputs become the text, visibility and enabled
 * state of the controls. refresh_status returns a map in which a control it leaves alone is
 * absent, and fill_participant_list builds the list rows and the selection from the same snapshot.
 * Small builders make typical rows, and run starts each case from a fresh hosting snapshot with a
 * code and no participants, which the case then alters. Expectations name controls by ID and check
 * only the properties that the case is about.
 */
#include "window/status_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files/batch_state.h"
#include "files/transfer_state.h"
#include "window/page_table.h"

namespace qb::window {
namespace {

using call::SessionSnapshot;
using call::SnapshotRow;

// A participant still waiting for approval, with none of the open channels that viewer sets. A
// wait of 0 stands for a countdown that has run out.
SnapshotRow request(std::string id, std::string name, std::optional<std::uint64_t> wait = 60) {
  SnapshotRow row;
  row.id = std::move(id);
  row.name = std::move(name);
  row.is_request = true;
  row.request_wait = wait;
  return row;
}

// An approved participant with input and files open, who can be given control but does not have
// it. Cases that need a controller set has_control on top.
SnapshotRow viewer(std::string id, std::string name) {
  SnapshotRow row;
  row.id = std::move(id);
  row.name = std::move(name);
  row.input_open = true;
  row.files_open = true;
  row.grantable = true;
  return row;
}

// A valid code, a stable connection and no expiry: the quiet state in which a host waits for an
// operator.
SessionSnapshot hosting_snapshot(std::vector<SnapshotRow> rows = {}) {
  SessionSnapshot s;
  s.access_code = "12345678";
  s.stable = true;
  s.clipboard_available = true;
  s.rows = std::move(rows);
  return s;
}

// A property left empty is not checked. {158, {}, false}, for example, looks at visibility alone
// and says nothing about text or enabled state.
struct Expect {
  Expect(std::uint32_t id, std::optional<std::string> text = {}, std::optional<bool> visible = {},
         std::optional<bool> enabled = {})
      : id(id), text(std::move(text)), visible(visible), enabled(enabled) {}
  std::uint32_t id;
  std::optional<std::string> text;
  std::optional<bool> visible;
  std::optional<bool> enabled;
};

struct Case {
  const char* what;
  std::function<void(SessionSnapshot&, StatusInputs&)> setup;
  std::vector<Expect> expect;
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SessionSnapshot snapshot = hosting_snapshot();
    StatusInputs in;
    // Page and role are set before setup runs so that a case can override them, as the operator
    // cases do with hosting.
    in.page = kSessionPage;
    in.hosting = true;
    c.setup(snapshot, in);
    // Attached after setup, so the view is computed from the snapshot as the case left it.
    in.snapshot = &snapshot;
    const StatusView view = refresh_status(in);
    for (const Expect& e : c.expect) {
      const auto it = view.controls.find(e.id);
      // A failed ASSERT returns from run, so the remaining cases are not tried. Absence from the
      // map means the control was not touched, which is a different result from hidden or
      // disabled.
      ASSERT_NE(it, view.controls.end()) << c.what << ": " << e.id << " untouched";
      if (e.text) {
        EXPECT_EQ(it->second.text, e.text) << c.what << ": text of " << e.id;
      }
      if (e.visible) {
        EXPECT_EQ(it->second.visible, e.visible) << c.what << ": visibility of " << e.id;
      }
      if (e.enabled) {
        EXPECT_EQ(it->second.enabled, e.enabled) << c.what << ": enabled state of " << e.id;
      }
    }
  }
}

// The code is shown as two groups of four, and a code of another length gives dashes and a
// disabled copy button. Time left is minutes and seconds: 605 s becomes 10:05. At 0 the code
// disappears and 132 turns from copying into reissuing. While a renewal is recent, 132 and 281 are
// disabled, so a second one cannot be started from them.
TEST(RefreshStatus, HostCodeAndHeader) {
  run({
      {"waiting for an operator", [](SessionSnapshot&, StatusInputs&) {},
       {{102, "상담원 대기 중"}, {131, "1234  5678"}, {130, "내 접속 코드"}, {132, "코드 복사", {}, true},
        {142, "대기 중지", {}, true}, {103, "전화로 위 코드를 상담원에게 알려주세요."}, {171, {}, true},
        {257, "코드를 네 자리씩 나누어 전화로 알려주세요.\r\n\r\n상담원이 접속을 요청하면 여기에 이름이 표시됩니다.", true},
        {158, {}, true}, {255, {}, false}, {121, {}, true}}},
      {"a code of another length", [](SessionSnapshot& s, StatusInputs&) { s.access_code = "1234567"; },
       {{131, "----  ----"}, {132, {}, {}, false}}},
      {"no code yet", [](SessionSnapshot& s, StatusInputs&) { s.access_code.clear(); },
       {{102, "서버 연결 확인 중"}, {130, "서버 연결 확인 중"}, {131, "----  ----"}, {171, {}, false},
        {257, "서버 연결을 확인하고 있습니다. 잠시 기다려 주세요."}}},
      {"server silent while hosting keeps the last code",
       [](SessionSnapshot& s, StatusInputs& in) {
         // The snapshot still holds 12345678, so seeing 8765  4321 proves that last_code wins
         // while the server is silent.
         s.server_unstable = true;
         in.last_code = "87654321";
       },
       {{102, "오프라인 · 다시 연결 중"}, {131, "8765  4321"},
        {103, "서버에서 응답이 없습니다. 연결이 확인될 때까지 이전 코드를 사용하지 마세요."}}},
      {"code with time left", [](SessionSnapshot& s, StatusInputs&) { s.code_expiry = 605; },
       {{130, "내 접속 코드  ·  남은 시간 10:05"}}},
      {"expired code",
       [](SessionSnapshot& s, StatusInputs&) { s.code_expiry = 0; },
       {{130, "접속 코드 만료 · 기존 연결 유지"}, {132, "코드 재발급"}, {131, "----  ----"},
        {103, "코드를 재발급해 상담원에게 알려주세요."},
        {257, "코드 재발급을 누른 후 새 코드를 알려주세요.\r\n고정 PC ID는 그대로 사용할 수 있습니다."}}},
      {"renewing", [](SessionSnapshot& s, StatusInputs&) { s.renew_recent = true; },
       {{132, "발급 중", {}, false}, {281, {}, true, false}}},
      {"password access", [](SessionSnapshot&, StatusInputs& in) { in.password_access = true; },
       {{101, "비밀번호 접속 허용 중"}}},
      {"installed host is not free", [](SessionSnapshot&, StatusInputs& in) { in.installed = true; },
       {{158, {}, false}, {255, {}, true}, {121, {}, false}}},
      {"saved login hides the login button", [](SessionSnapshot&, StatusInputs& in) { in.operator_login_saved = true; },
       {{121, {}, false}}},
  });
}

// A lone request takes over the page: the code controls 130, 131 and 132 are hidden, and 134 to
// 137 become the question, the name and the two answers. Once the row is an ordinary viewer, the
// code controls must be shown again explicitly, because the card had hidden them. A countdown at 0
// disables the approve button.
TEST(RefreshStatus, SingleRequestCard) {
  run({
      {"one pending request",
       [](SessionSnapshot& s, StatusInputs& in) {
         s.rows = {request("abcd1234", "김상담", 42)};
         in.selected = "abcd1234";
       },
       {{130, {}, false}, {131, {}, false}, {132, {}, false}, {134, "원격지원을 허용할까요?"},
        {136, "원격지원 허용", true, true}, {137, "거절", true, true}, {135, "김상담  ·  상담원"},
        {253, "원격지원 요청"}, {102, "승인 대기  ·  42초 남음"}, {142, "지원 종료"},
        {103, "모르는 상담원이 요청했다면 거절하세요."}}},
      {"answered request turns back",
       [](SessionSnapshot& s, StatusInputs& in) {
         s.rows = {viewer("abcd1234", "김상담")};
         in.selected = "abcd1234";
         in.request_card_shown = true;
       },
       {{130, {}, true}, {131, {}, true}, {132, {}, true}, {253, "지원받기"}}},
      {"countdown run out disables approval",
       [](SessionSnapshot& s, StatusInputs& in) {
         s.rows = {request("abcd1234", "김상담", 0)};
         in.selected = "abcd1234";
       },
       {{136, {}, {}, false}}},
  });
  // The relayout flag marks the change, not the state: it is set when the card is due but not yet
  // shown, and clear once request_card_shown says it is there. Without that, each refresh would
  // move the controls again.
  SessionSnapshot s = hosting_snapshot({request("a1", "x")});
  StatusInputs in{.snapshot = &s, .page = kSessionPage, .hosting = true};
  EXPECT_TRUE(refresh_status(in).relayout_request_card);
  in.request_card_shown = true;
  EXPECT_FALSE(refresh_status(in).relayout_request_card);
}

// The first participant stays selected while others take control, raise offers or ask to join.
// This separates texts about the selected row, such as 135, from those about the whole session,
// such as 102 and 130.
TEST(RefreshStatus, SupportInProgress) {
  auto with_viewer = [](SessionSnapshot& s, StatusInputs& in) {
    s.rows = {viewer("op01", "박지원"), viewer("op02", "이상담")};
    in.selected = "op01";
  };
  run({
      {"two viewers",
       with_viewer,
       {{102, "연결됨  ·  2명"}, {130, "원격지원 중"}, {131, "이 PC"}, {132, "추가 초대"}, {171, {}, false},
        {281, {}, false}, {269, "클립보드 끄기", true, true}, {180, "일시정지", true}, {134, "화면 공유 중"},
        {135, "박지원 님이 화면을 보고 있습니다. 키보드와 마우스는 이 PC에서 조작합니다."},
        {136, "조작 맡기기", true, true}, {137, {}, false, false}, {139, {}, true, true}, {144, "파일 전송"},
        {138, "파일이나 폴더를 이 창에 끌어 놓으세요."}, {143, {}, true}, {257, {}, false}, {103, ""}}},
      {"a controller",
       [&](SessionSnapshot& s, StatusInputs& in) {
         with_viewer(s, in);
         s.rows[1].has_control = true;
         // This name has 17 characters and is cut to the first 14, with no ellipsis. The
         // controller is the second row and not the selected one, yet 137 still offers to take
         // control back.
         s.rows[1].name = "아주긴이름을가진상담원입니다정말로";
       },
       {{130, "현재 조작 중인 상담원"}, {131, "아주긴이름을가진상담원입니다"}, {136, "조작 넘기기"},
        {135, "박지원 님은 참여 중입니다. 조작을 넘길 수 있습니다."}, {137, "제어 회수", true, true}}},
      {"invite shows the code again",
       [&](SessionSnapshot& s, StatusInputs& in) {
         with_viewer(s, in);
         // With viewers connected, 131 normally shows this PC instead of the code. The invite flag
         // brings the code and its copy button back.
         in.invite = true;
       },
       {{131, "1234  5678"}, {132, "코드 복사"}}},
      {"paused",
       [&](SessionSnapshot& s, StatusInputs& in) {
         with_viewer(s, in);
         s.paused = true;
       },
       {{102, "일시정지 중"}, {131, "입력 중지"}, {180, "원격지원 재개"}, {255, {}, {}, false}, {139, {}, false},
        {258, {}, false}, {135, "화면을 가리고 입력과 파일 전송을 멈췄습니다."}, {136, {}, false, false}}},
      {"stop requested",
       [&](SessionSnapshot& s, StatusInputs& in) {
         with_viewer(s, in);
         // The offer, the retry and the control flag make their buttons visible, so the disabled
         // state expected below comes from the stop request and not from there being nothing to
         // act on. The buttons stay in place rather than disappear.
         s.rows[0].incoming_offer = std::make_shared<const files::IncomingOffer>();
         s.rows[0].retry_available = true;
         s.rows[0].has_control = true;
         in.stop_requested = true;
       },
       {{102, "지원 종료 중"}, {142, {}, {}, false}, {269, {}, {}, false}, {136, {}, {}, false},
        {137, {}, true, false}, {139, {}, {}, false}, {203, {}, {}, false}, {140, {}, true, false},
        {204, {}, true, false}, {141, {}, true, false}}},
      {"an offer and a transfer line",
       [&](SessionSnapshot& s, StatusInputs& in) {
         with_viewer(s, in);
         // A batch offer opens 140 and 141 just as a single incoming offer does, and counts as one
         // request to confirm in 102. No retry is available in this case, so 204 is hidden.
         s.rows[0].batch_offer = std::make_shared<const files::BatchOfferSummary>();
         s.rows[0].status = "3개 파일 받는 중";
         s.rows[0].clipboard_holder = true;
       },
       {{140, {}, true, true}, {141, {}, true, true}, {204, {}, false}, {138, "3개 파일 받는 중"},
        {144, "파일 전송  ·  탐색기 Ctrl+C / Ctrl+V"}, {102, "확인할 요청 1건"}}},
      {"attention elsewhere",
       [&](SessionSnapshot& s, StatusInputs& in) {
         with_viewer(s, in);
         // The new request is not the selected row, so 103 points to the participant list instead
         // of asking the question directly.
         s.rows.push_back(request("op03", "최요청"));
       },
       {{103, "참가자 목록에서 새 요청을 확인하세요."}}},
  });
}

// The wait counts up towards 60 s: at 15 s the text turns to a delay with 60 - 15 = 45 s left, and
// at 61 s the rest is held at 0 instead of going below it. During the wait 137 cancels the
// connection, which agrees with the cancel-connect word in the ParticipantCommand test.
TEST(RefreshStatus, FirstFrameWait) {
  auto waiting = [](std::uint64_t seconds) {
    // The seconds are captured by value, because this inner function runs later, inside run, when
    // the outer call has already returned.
    return [seconds](SessionSnapshot& s, StatusInputs& in) {
      SnapshotRow row = viewer("op01", "박지원");
      row.input_open = false;
      row.media_wait = seconds;
      s.rows = {row};
      in.selected = "op01";
    };
  };
  run({
      {"early", waiting(3),
       {{102, "화면 연결 중"}, {135, "첫 화면을 준비하고 있습니다."}, {134, "승인 완료 · 화면 연결 중"},
        {137, "연결 취소", true, true}, {103, "화면 연결을 기다리고 있습니다. 다시 승인할 필요가 없습니다."},
        {258, "승인이 완료됐습니다. 연결이 늦어지면 양쪽 PC의 인터넷 상태를 확인하세요."}}},
      {"15 seconds", waiting(15),
       {{102, "화면 연결 지연  ·  15초"}, {135, "화면 연결이 지연되고 있습니다. 45초 후 연결 시도를 종료합니다."}}},
      {"61 seconds", waiting(61), {{135, "화면 연결이 지연되고 있습니다. 0초 후 연결 시도를 종료합니다."}}},
  });
}

// With hosting off, the single row is the customer's PC and 136 asks for control instead of
// granting it. A pending request disables that button, and having control hides it.
TEST(RefreshStatus, OperatorSide) {
  auto host_row = [](SessionSnapshot& s, StatusInputs& in) {
    in.hosting = false;
    SnapshotRow host = viewer("host", "고객 PC");
    host.grantable = false;
    s.rows = {host};
    in.selected = "host";
    s.notice = "화면을 받는 중";
  };
  run({
      {"older host",
       host_row,
       {{136, "제어 요청", true, true}, {135, "이전 버전입니다. 제어 요청을 눌러 주세요."}, {137, {}, false, false},
        {103, "화면을 받는 중"}, {253, "원격 상담"}, {188, "연결 진단", true}}},
      {"relayed, control pending",
       [&](SessionSnapshot& s, StatusInputs& in) {
         host_row(s, in);
         // relayed affects the diagnostics button 188 and control_requested the texts around 136;
         // one case covers both because they change different controls.
         s.relayed = true;
         s.control_requested = true;
       },
       {{188, "연결 진단 · TURN 중계 중"}, {102, "제어 승인 대기"}, {136, "승인 대기 중", {}, false},
        {135, "고객에게 제어를 요청했습니다. 승인 대기 중입니다."}}},
      {"newer host in control",
       [&](SessionSnapshot& s, StatusInputs& in) {
         host_row(s, in);
         // Left false, as in the first case, one_step marks a host of an earlier version and
         // changes the wording of 135.
         s.rows[0].one_step = true;
         s.rows[0].has_control = true;
       },
       {{136, "제어 중", false}, {135, "이 고객 PC를 제어할 수 있습니다."}}},
      {"waiting for the customer",
       [](SessionSnapshot& s, StatusInputs& in) {
         in.hosting = false;
         s.approval_wait = 25;
         // A long contact name is shortened in the middle so that both ends stay readable: the 26
         // characters become the first 15, an ellipsis and the last 8.
         s.contact_label = std::make_shared<const profile::NoteTarget>(
             profile::NoteTarget{"ws://a", "D-0", "s", "회계팀 노트북 (3층 창가 자리 두 번째 책상)"});
       },
       {{102, "승인 대기  ·  25초 남음"}, {130, "회계팀 노트북 (3층 창가 …두 번째 책상)"},
        {257, "고객이 이름과 공유 범위를 확인하면 원격 화면이 열립니다.", true}}},
      {"no participants yet", [](SessionSnapshot&, StatusInputs& in) { in.hosting = false; },
       {{102, "고객 승인 대기"}, {130, "고객 접속 코드"}}},
  });
}

TEST(RefreshStatus, OtherPagesRefreshOnlyTheirOwn) {
  SessionSnapshot s = hosting_snapshot();
  s.diagnostics_text = "12:00:01   직접 연결 · 왕복 20ms\r\n12:00:00   측정";
  StatusInputs in{.snapshot = &s, .page = kDiagnosticsPage};
  StatusView view = refresh_status(in);
  // Shows the newest entry, which is the first line, without its time and the blanks after it.
  EXPECT_EQ(view.controls[192].text, "직접 연결 · 왕복 20ms");
  EXPECT_EQ(view.controls[194].enabled, true);
  EXPECT_FALSE(view.controls.contains(131));
  // The inputs hold a pointer to this snapshot, so changing it here is enough for the next refresh
  // to see it. A quiet screen takes precedence over the last measurement.
  s.screen_quiet = true;
  EXPECT_EQ(refresh_status(in).controls[192].text, "화면 변화가 적어 전송량을 줄였습니다.");
  s.diagnostics_text.clear();
  s.screen_quiet = false;
  view = refresh_status(in);
  EXPECT_EQ(view.controls[192].text, "첫 연결 상태를 측정하고 있습니다…");
  // With no diagnostics text there is nothing for 194 to work on, so it is disabled.
  EXPECT_EQ(view.controls[194].enabled, false);

  // The same shared pointer goes into the row and into the page's pending offer, because the match
  // is made by object and not by content.
  const auto offer = std::make_shared<const files::BatchOfferSummary>();
  SnapshotRow row = viewer("op01", "박지원");
  row.batch_offer = offer;
  s.rows = {row};
  in.page = kReceiveFilesPage;
  in.file_offer = PendingOffer{"op01", offer};
  EXPECT_EQ(refresh_status(in).controls[207].enabled, true);
  // Same participant and equal default contents, but a different object: the page is showing a
  // batch that is no longer on offer, so 207 must not be enabled for it.
  in.file_offer = PendingOffer{"op01", std::make_shared<const files::BatchOfferSummary>()};
  EXPECT_EQ(refresh_status(in).controls[207].enabled, false) << "another batch is no longer offered";
  in.file_offer.reset();
  EXPECT_EQ(refresh_status(in).controls[207].enabled, false);
  EXPECT_FALSE(refresh_status(in).controls.contains(103));
}

// With no rows the list holds one placeholder line and no selection, even if an earlier one is
// passed in. Callers must therefore not treat each line as a participant.
TEST(FillParticipantList, ItemsAndSelection) {
  SessionSnapshot s;
  ParticipantList list = fill_participant_list(s, std::string("gone"));
  EXPECT_EQ(list.items, std::vector<std::string>{"참가자 대기 중"});
  EXPECT_FALSE(list.selected);

  SnapshotRow paused_viewer = viewer("op01xyz", "박지원");
  SnapshotRow in_control = viewer("op02", "이상담");
  in_control.has_control = true;
  in_control.input_open = false;
  SnapshotRow asking = viewer("\xea\xb0\x80\xea\xb0\x80", "최요청");  // "가가": byte 4 inside a character
  asking.asks_control = true;
  s.rows = {paused_viewer, in_control, asking, request("op04", "정참여")};
  s.paused = true;
  list = fill_participant_list(s, std::nullopt);
  // A line is the name, one state and a short form of the ID. Being in control, asking for control
  // and asking to join come before the hidden-screen state, so only the plain viewer shows the
  // pause. op01xyz is shortened to op01, while the two-character ID stays whole instead of being
  // cut inside a character.
  EXPECT_EQ(list.items, (std::vector<std::string>{"박지원  ·  화면 가림  ·  op01", "이상담  ·  제어 중  ·  op02",
                                                   "최요청  ·  제어 요청  ·  가가", "정참여  ·  참여 요청  ·  op04"}));
  EXPECT_EQ(list.index, 2) << "the first row that asks for something";
  EXPECT_EQ(list.selected, "\xea\xb0\x80\xea\xb0\x80");
  list = fill_participant_list(s, std::string("op02"));
  // A selection that still exists is kept, even though another row is asking for something.
  EXPECT_EQ(list.index, 1);
  s.rows = {paused_viewer, in_control};
  list = fill_participant_list(s, std::string("gone"));
  // The old selection is gone and no row asks for anything, so the first row is taken.
  EXPECT_EQ(list.index, 0);
  EXPECT_EQ(list.selected, "op01xyz");
}

}  // namespace
}  // namespace qb::window
