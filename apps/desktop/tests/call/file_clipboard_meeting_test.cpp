// The file clipboard between two live sessions over real peer connections: the lease the host
// hands out and withdraws, a second clipboard channel refused, and the operator's copy chord
// carried through to a verified file in the staging folder of its virtual files. What the
// machines would answer (Explorer, the foreground window, the OLE clipboard) are fakes.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "call/file_clipboard_session.h"
#include "file_clipboard/virtual_files.h"
#include "peer_meeting.h"
#include "support/test_support.h"

namespace qb::call {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A console host: its only ready, approved operator gets the file clipboard without control.
struct ClipboardMeeting : Meeting {
  ClipboardMeeting() {
    prepare_files = true;
    host.s().window_session = false;
  }
  // Ticks until the operator holds a lease from the host.
  void lease() {
    ASSERT_TRUE(run_until([&] { return op.s().file_clipboard.peer_id == kHostId && !op.s().file_clipboard.clip_lease.empty(); },
                          true))
        << progress();
  }
};

TEST(FileClipboardMeetingTest, TheLeaseIsGrantedAndWithdrawnByPause) {
  ClipboardMeeting m;
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  m.lease();
  ASSERT_FALSE(HasFatalFailure());
  const std::string lease = m.host.s().file_clipboard.clip_lease;
  EXPECT_EQ(m.op.s().file_clipboard.clip_lease, lease);
  EXPECT_EQ(lease.size(), 32u);
  EXPECT_EQ(lease.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second evaluation with nothing changed sends nothing: the operator's lease stays.
  m.host.run(send_clip_access(m.host.s()));
  EXPECT_EQ(m.host.s().file_clipboard.clip_lease, lease);

  ASSERT_TRUE(m.host.command("pause"));
  EXPECT_FALSE(m.host.s().file_clipboard.peer_id.has_value());
  ASSERT_TRUE(m.run_until([&] { return !m.op.s().file_clipboard.peer_id.has_value(); })) << m.progress();
  EXPECT_TRUE(m.op.s().file_clipboard.clip_lease.empty());

  ASSERT_TRUE(m.host.command("pause"));
  m.lease();
  EXPECT_NE(m.op.s().file_clipboard.clip_lease, lease) << "a lease is never reused";
}

TEST(FileClipboardMeetingTest, ASecondClipboardChannelIsClosed) {
  ClipboardMeeting m;
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  const ChannelHandle first = m.operator_side()->clipboard_channel;
  // Some rounds hand the channel over before the stack has opened it, when a close alone does
  // not stop the opening.
  for (int round = 0; round < 8; ++round) {
    rtc::DataChannelPtr second = m.host_side()->connection->create_data_channel("clipboard-files-v1");
    second->set_handlers(rtc::ChannelHandlers{});
    ASSERT_TRUE(m.run_until([&] { return second->is_closed(); })) << "round " << round << ": the second channel stayed open";
  }
  EXPECT_EQ(m.operator_side()->clipboard_channel, first);
  EXPECT_TRUE(first->is_open());
}

TEST(FileClipboardMeetingTest, TheOperatorsCopyChordBringsTheCustomersSelection) {
  ClipboardMeeting m;
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  m.lease();
  ASSERT_FALSE(HasFatalFailure());
  qb::test::TempDir dir, staging;
  const fs::path selected = dir.path() / "report.txt";
  qb::test::write_file(selected, "the customer's report");

  // The customer's Explorer shows the file selected; the operator's viewer is in front.
  file_clipboard::ClipboardDesktop& host_desk = m.host.s().clipboard_desktop;
  host_desk.foreground_explorer_state = [] { return std::optional<file_clipboard::WindowRef>(0x10); };
  host_desk.find_paste_explorer_window = [selected](file_clipboard::WindowRef, bool selection) -> Task<file_clipboard::PathList> {
    EXPECT_TRUE(selection);
    co_return file_clipboard::PathList{selected};
  };
  PeerStream& stream = *m.host_side()->stream;
  stream.since = 1000;
  stream.last_timestamp = 2000;
  file_clipboard::ClipboardDesktop& op_desk = m.op.s().clipboard_desktop;
  op_desk.foreground_is_own_input_window = [] { return true; };
  // The chord's own foreground test is the text clipboard's, which the session runs first.
  m.op.s().clipboard_system.foreground_is_own_input_window = [] { return true; };
  op_desk.viewer_is_active_context = [] { return true; };
  op_desk.start_virtual_files = [root = staging.path()](files::BatchManifest entries, file_clipboard::PostPasteRequest post)
      -> Task<std::shared_ptr<files::VirtualFileSource>> {
    file_clipboard::build_descriptor_list(entries);
    co_return std::make_shared<file_clipboard::VirtualFiles>(file_clipboard::next_paste_id(),
                                                             file_clipboard::create_staging_folder(root), std::move(post));
  };
  int window = 0;
  m.op.s().clipboard_window = &window;

  const nlohmann::json chord{{"type", "chord"}, {"ctrl", true}, {"key", "C"}, {"frame", 1500}};
  EXPECT_TRUE(m.op.run(handle_session_event(m.op.s(), event::ViewerInput{chord})));
  ASSERT_TRUE(m.run_until([&] { return m.op.s().file_clipboard.virtual_source != nullptr; })) << m.op.s().status;
  EXPECT_EQ(snapshot_session(m.op.s()).rows.at(0).status, "파일 복사됨 · 내 탐색기에서 붙여넣으세요.");

  // Explorer pastes: the data object's first request reaches the session through its queue.
  auto source = std::dynamic_pointer_cast<file_clipboard::VirtualFiles>(m.op.s().file_clipboard.virtual_source);
  ASSERT_NE(source, nullptr);
  auto request = std::async(std::launch::async, [source] { return source->wait_for_file("report.txt"); });
  ASSERT_TRUE(m.run_until([&] { return request.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
      << m.op.s().status;
  EXPECT_EQ(request.get(), file_clipboard::FileWait::ready);
  EXPECT_EQ(qb::test::read_file(source->staged_path("report.txt")), "the customer's report");

  // A copy chord with a frame the operator never saw is refused by the host.
  const nlohmann::json stale{{"type", "chord"}, {"ctrl", true}, {"key", "C"}, {"frame", 999}};
  ASSERT_TRUE(m.run_until([&] { return !files::transfer_busy(m.op.s().file_clipboard.transfer); }));
  EXPECT_TRUE(m.op.run(handle_session_event(m.op.s(), event::ViewerInput{stale})));
  ASSERT_TRUE(m.run_until([&] { return m.host.s().status == "원격 화면이 변경되었습니다. 다시 시도하세요."; }))
      << m.host.s().status;
  ASSERT_TRUE(m.run_until([&] { return m.op.s().status == "상대 PC의 활성 탐색기 폴더 또는 선택 항목을 확인하세요."; }))
      << m.op.s().status;
}

}  // namespace
}  // namespace qb::call
