// The strip and panel from the session snapshot: the file-transfer tab's buttons, the control
// button, the customer-window button, the relay label and the contact's title.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "main/viewer_panel_sync.h"

namespace qb::main {
namespace {

// Looks up a control's entry in one of the sync lists. An id that is not listed gives nullopt,
// which equals neither true nor false, so a comparison with false also proves that the entry
// exists. If an id were listed twice, the first entry would count.
template <typename T>
std::optional<T> value_of(const std::vector<std::pair<std::uint16_t, T>>& list, std::uint16_t id) {
  const auto it = std::find_if(list.begin(), list.end(), [id](const auto& entry) { return entry.first == id; });
  return it == list.end() ? std::nullopt : std::optional<T>(it->second);
}

// The common starting point: one host row with its input and file channels open and nothing in
// progress. Tests change single fields from here.
call::SessionSnapshot with_host_row() {
  call::SessionSnapshot snapshot;
  call::SnapshotRow row;
  row.id = "host";
  row.input_open = true;
  row.files_open = true;
  snapshot.rows.push_back(row);
  return snapshot;
}

TEST(ViewerPanelSyncTest, FileTransferTab) {
  struct Case {
    const char* what;
    std::function<void(call::SessionSnapshot&)> change;
    std::vector<std::uint16_t> enabled;  // of 139, 203, 140, 141, 204
  } cases[] = {
      {"idle", [](call::SessionSnapshot&) {}, {139, 203}},
      {"no row", [](call::SessionSnapshot& s) { s.rows.clear(); }, {}},
      {"paused", [](call::SessionSnapshot& s) { s.paused = true; }, {}},
      {"channel closed", [](call::SessionSnapshot& s) { s.rows[0].files_open = false; }, {}},
      {"transferring", [](call::SessionSnapshot& s) { s.rows[0].transferring = true; }, {141}},
      {"retry", [](call::SessionSnapshot& s) { s.rows[0].retry_available = true; }, {139, 203, 204}},
  };
  // Every case gets a fresh snapshot, so a change made by one cannot leak into the next.
  for (const auto& c : cases) {
    call::SessionSnapshot snapshot = with_host_row();
    c.change(snapshot);
    const PanelSync sync = panel_sync(snapshot, std::nullopt, false, false);
    std::vector<std::uint16_t> enabled;
    for (std::uint16_t id : {139, 203, 140, 141, 204}) {
      // An id missing from the list counts as not enabled. Ids are gathered in the loop's order,
      // so the expected lists must be written in that order too.
      if (value_of(sync.enabled, id) == true) enabled.push_back(id);
    }
    EXPECT_EQ(enabled, c.enabled) << c.what;
  }
  call::SessionSnapshot snapshot = with_host_row();
  EXPECT_EQ(value_of(panel_sync(snapshot, std::nullopt, false, false).texts, 138), "보낼 파일이나 폴더를 선택하세요.");
  // Text 138 shows this status as it stands, while 1013 takes only the percentage from it: 37%
  // becomes the tail of its own label.
  snapshot.rows[0].status = "보내는 중 37% · 1/2";
  snapshot.rows[0].transferring = true;
  const PanelSync busy = panel_sync(snapshot, std::nullopt, false, false);
  EXPECT_EQ(value_of(busy.texts, 138), "보내는 중 37% · 1/2");
  EXPECT_EQ(value_of(busy.texts, 1013), "파일 전송 37%");
  snapshot.clipboard_off = true;
  // The label names what a click would do, so it offers to turn the clipboard on while it is off.
  EXPECT_EQ(value_of(panel_sync(snapshot, std::nullopt, false, false).texts, 269), "클립보드 켜기");
}

TEST(ViewerPanelSyncTest, ControlCustomerWindowRelayAndTitle) {
  // While the request is pending, 1012 says it is waiting for approval and is disabled, so it
  // cannot be asked for twice. There is no contact label yet, hence no base title.
  call::SessionSnapshot snapshot = with_host_row();
  snapshot.control_requested = true;
  PanelSync sync = panel_sync(snapshot, std::nullopt, false, false);
  EXPECT_EQ(value_of(sync.texts, 1012), "승인 대기 중");
  EXPECT_EQ(value_of(sync.enabled, 1012), false);
  EXPECT_FALSE(sync.base_title);

  viewer::HostView host;
  host.support_minimized = true;
  snapshot.control_requested = false;
  snapshot.rows[0].has_control = true;
  // A value comes back only when the third argument is true and the host is not a console. The
  // row's has_control stays true through all three calls, so it is the argument that decides in
  // the second one. The result is then nullopt, not false.
  EXPECT_EQ(panel_sync(snapshot, host, true, false).customer_minimised, true);
  EXPECT_EQ(panel_sync(snapshot, host, false, false).customer_minimised, std::nullopt) << "the cell says no control";
  host.console = true;
  EXPECT_EQ(panel_sync(snapshot, host, true, false).customer_minimised, std::nullopt) << "a console host";

  snapshot.relayed = true;
  snapshot.contact_label = std::make_shared<const profile::NoteTarget>(profile::NoteTarget{"s", "a", "x", "사무실 PC"});
  // The snapshot still carries has_control from above, which is why 1012 now reads as in control
  // although no host view is passed. The title uses the last field of the note target.
  sync = panel_sync(snapshot, std::nullopt, false, false);
  EXPECT_TRUE(sync.relayed);
  EXPECT_EQ(value_of(sync.texts, 1004), "연결 진단 · TURN 중계 중");
  EXPECT_EQ(sync.base_title, "Quillbeam · 고객 사무실 PC");
  EXPECT_EQ(value_of(sync.enabled, 1027), true);
  EXPECT_EQ(value_of(sync.texts, 1012), "제어 중");
}

}  // namespace
}  // namespace qb::main
