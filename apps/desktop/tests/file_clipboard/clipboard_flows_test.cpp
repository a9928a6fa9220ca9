// The three file-clipboard flows end to end between a host and an operator in one process: a
// real "clipboard-files-v1" channel between two peer connections, real files below temporary
// folders, and fakes for what the machine would answer (Explorer, the clipboard, the foreground
// window). Each side handles its messages one at a time, as its session task would.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/runtime.h"
#include "file_clipboard/mod.h"
#include "files/batch_state.h"
#include "files/files_routing.h"
#include "rtc/peer_connection.h"
#include "rtc/peer_negotiation.h"
#include "support/test_support.h"

namespace qb::file_clipboard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr WindowRef kExplorer = 0x10;
// One value for both sides: grant_lease sets it on the host directly and sends it to the operator
// as a message.
const std::string kLease = "0123456789abcdef0123456789abcdef";

// Owns its bytes, because the channel's message handler is handed only a span and the message is
// handled later, on the strand.
struct Message {
  std::vector<std::uint8_t> bytes;
  bool is_text = false;
};

// What one side's machine answers; the test sets it.
struct FakeMachine {
  // Empty means that no Explorer window is in front. The fake lookup below throws when this
  // differs from the window it is asked about, so changing it plays a switch of windows.
  std::optional<WindowRef> front = kExplorer;
  PathList explorer_result;  // the folder or the selection the Shell lookup gives
  std::optional<PathList> clipboard_files;
  std::uint32_t sequence = 1;
  bool explorer_owns_clipboard = true;
  bool own_window_in_front = true;
  int lookups = 0;
};

// The lambdas set in the constructor capture `this`, so a Side has to stay where it was built; the
// fixture holds both sides as direct members for that reason.
struct Side {
  // `peer` is the id of the other side, not of this one: the host's Side is built with "op" and
  // the operator's with "host".
  Side(std::string peer, bool host) : peer_id(std::move(peer)) {
    auto [tx, rx] = make_queue<Message>(4096);
    inbox_tx = std::move(tx);
    inbox = std::move(rx);
    is_host = host;
    console.print_line = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
    console.print_error = console.print_line;
    desktop.foreground_explorer_state = [this] { return machine.front; };
    desktop.find_paste_explorer_window = [this](WindowRef window, bool) -> Task<PathList> {
      // Counted before the window check, so a refused lookup counts as well.
      ++machine.lookups;
      if (machine.front != window) throw Error("파일 탐색기 폴더를 먼저 여세요.");
      co_return machine.explorer_result;
    };
    desktop.clipboard_owned_by_window_process = [this](std::optional<WindowRef> w) {
      return w.has_value() && machine.explorer_owns_clipboard;
    };
    desktop.read_clipboard_file_list = [this](WindowRef) { return machine.clipboard_files; };
    desktop.clipboard_sequence = [this] { return machine.sequence; };
    desktop.foreground_is_own_input_window = [this] { return machine.own_window_in_front; };
    desktop.viewer_is_active_context = [this] { return machine.own_window_in_front; };
    desktop.start_virtual_files = [this](files::BatchManifest entries,
                                         PostPasteRequest post) -> Task<std::shared_ptr<files::VirtualFileSource>> {
      // The result is dropped. The call is here for its checks: if it throws, `offered` keeps its
      // old value and no source is made.
      build_descriptor_list(entries);
      offered = entries;
      co_return std::make_shared<VirtualFiles>(next_paste_id(), create_staging_folder(staging.path()), std::move(post));
    };
  }

  // Built anew for each step. The clock count lives in the Side, so it runs on from one session to
  // the next: with `later` at 119 s the first reading is 0 and the following ones are 119 s, until
  // a test resets clock_reads.
  ClipboardSession session() {
    return ClipboardSession{
        .is_host = is_host,
        .paused = false,
        .context = context,
        .notice = notice,
        .console = console,
        .desktop = desktop,
        .now = [this] { return Clock::time_point(Clock::duration(clock_reads++ == 0 ? 0 : later.load())); },
        .send_clip_access = []() -> Task<> { co_return; },
        .allowed = [](const std::string&) { return true; },
        .channel_of = [this](const std::string& id) { return id == peer_id && channel->is_open() ? channel : nullptr; },
        .is_session_peer = [this](const std::string& id) { return id == peer_id; },
        .frame_in_range = [this](const std::string&, const nlohmann::json& m) {
          // Both ends of the range count, so 100 and 200 pass. A message without a frame reads as
          // 0, which lies below the default range and is refused.
          const auto frame = m.value("frame", std::uint64_t{0});
          return frame >= first_frame && frame <= last_frame;
        },
        .post_paste_request = [this](std::uint64_t id) {
          // The request is stored before the wake, so a pump that wakes up finds it. Waking under
          // the lock is harmless to this mutex, as the wake only puts a number into a queue.
          std::lock_guard lock(mutex);
          paste_requests.push_back(id);
          if (wake) wake();
          return true;
        },
    };
  }

  bool printed(const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Returns a copy, so the caller can compare it after the lock is released while further requests
  // arrive.
  std::vector<std::uint64_t> requests() {
    std::lock_guard lock(mutex);
    return paste_requests;
  }

  std::string peer_id;
  bool is_host = false;
  files::TransferContext context;
  std::string notice;
  files::TransferConsole console;
  FakeMachine machine;
  ClipboardDesktop desktop;
  // The first reading of the clock is 0, every later one `later`: a paste target is stored at 0
  // and its first page examined at `later`.
  std::atomic<int> clock_reads{0};
  // A raw tick count of Clock::duration rather than a number of seconds, so that it fits an
  // atomic; tests store `duration.count()` here.
  std::atomic<Clock::rep> later{0};
  std::uint64_t first_frame = 100, last_frame = 200;
  rtc::DataChannelPtr channel;
  QueueSender<Message> inbox_tx;
  QueueReceiver<Message> inbox;
  std::vector<std::string> received;  // every text that arrived, in order
  files::BatchManifest offered;
  qb::test::TempDir staging;
  std::function<void()> wake;
  // Guards `lines` and `paste_requests` only. The other fields rely on the strand, on being
  // atomic, or on being set while no task runs.
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::uint64_t> paste_requests;
};

class ClipboardFlows : public ::testing::Test {
 public:
  static void SetUpTestSuite() { rtc::keep_peer_traffic_on_loopback(true); }

  // Connects the two sides completely before a test body starts: queues and wakes first, then the
  // peer connections, then the channel at both ends, then a wait until both ends report open.
  ClipboardFlows() : host("op", true), op("host", false) {
    // Room for one wake is enough. A wake carries no data and the pump looks at everything after
    // it, so a second one that finds the queue full can be dropped.
    auto [wake_tx, wake_rx] = make_queue<int>(1);
    wakes = std::move(wake_rx);
    for (Side* side : {&host, &op}) {
      side->console.wake = [tx = wake_tx]() mutable { tx.try_send(1); };
      side->wake = side->console.wake;
    }
    auto [chan_tx, chan_rx] = make_queue<rtc::DataChannelPtr>(4);
    auto [open_tx, open_rx] = make_queue<int>(4);
    rtc::PeerHandlers op_handlers;
    // The callback only passes the channel on through a queue; the constructor attaches it to the
    // operator's side in its own task further down.
    op_handlers.data_channel = [tx = chan_tx](rtc::DataChannelPtr ch) mutable { tx.try_send(std::move(ch)); };
    host_pc = rtc::PeerConnection::create(rt.executor(), rtc::PeerConfiguration{}, {});
    op_pc = rtc::PeerConnection::create(rt.executor(), rtc::PeerConfiguration{}, std::move(op_handlers));
    // The host creates the channel and sets its handlers before the negotiation starts, so its
    // open event cannot come before there is a handler for it.
    attach(host, host_pc->create_data_channel("clipboard-files-v1"), open_tx);
    rt.block_on(rtc::testing::negotiate(host_pc, op_pc, false, nullptr));
    // Everything comes in as a parameter, which the coroutine keeps in its own frame, so the task
    // does not depend on the lambda object.
    rt.block_on([](QueueReceiver<rtc::DataChannelPtr>* channels, ClipboardFlows* self, QueueSender<int> opened) -> Task<> {
      std::optional<rtc::DataChannelPtr> ch = co_await channels->recv();
      self->attach(self->op, std::move(*ch), std::move(opened));
    }(&chan_rx, this, open_tx));
    // Gives up the constructor's own sender, which leaves the copies inside the two open handlers.
    open_tx.reset();
    // One receive for each end of the channel; which end opens first does not matter.
    rt.block_on([](QueueReceiver<int>* opened) -> Task<> {
      co_await opened->recv();
      co_await opened->recv();
    }(&open_rx));
  }

  ~ClipboardFlows() override {
    // Transfer state goes first, while the channels and the runtime still exist; the connections
    // are closed after that.
    for (Side* side : {&host, &op}) files::drop_transfer_state(side->context);
    rt.block_on(host_pc->close());
    rt.block_on(op_pc->close());
  }

  void attach(Side& side, rtc::DataChannelPtr ch, QueueSender<int> opened) {
    side.channel = std::move(ch);
    rtc::ChannelHandlers handlers;
    handlers.open = [opened]() mutable { opened.try_send(1); };
    // Runs outside the strand, so it does no more than copy the bytes into the inbox. The handling
    // happens in deliver, in the order of arrival.
    handlers.message = [tx = side.inbox_tx](std::span<const std::uint8_t> bytes, bool is_text) mutable {
      tx.send_blocking(Message{{bytes.begin(), bytes.end()}, is_text});
    };
    side.channel->set_handlers(std::move(handlers));
  }

  // The session's handling of one side: messages, then finished preparation jobs; a failure is
  // shown and the file clipboard cancelled.
  static Task<> deliver(Side& side) {
    // Empties the inbox without waiting for more, so it returns at once when nothing has arrived.
    while (std::optional<Message> m = side.inbox.try_recv()) {
      // Recorded before the message is handled, so `received` also holds texts whose handling
      // fails.
      if (m->is_text) side.received.emplace_back(m->bytes.begin(), m->bytes.end());
      ClipboardSession s = side.session();
      // C++ does not allow co_await inside a catch block, so the error is carried out of it and
      // handled afterwards. prepare does the same.
      std::optional<Error> failure;
      try {
        co_await run_file_clipboard_paste(s, side.peer_id, m->is_text, m->bytes);
      } catch (const Error& e) {
        failure = e;
      }
      if (failure) co_await fail(side, *failure);
    }
  }
  // Returns at once when no job is running. Otherwise it waits for the job, and pump delivers no
  // messages to either side until it ends.
  static Task<> prepare(Side& side) {
    if (!files::preparation_running(side.context.transfer)) co_return;
    std::optional<Error> failure;
    try {
      co_await files::await_transfer_preparation(side.context.transfer, side.channel);
      // Reached only when the preparation succeeded; a failed one goes to fail instead.
      touch_after_preparation(side.context);
    } catch (const Error& e) {
      failure = e;
    }
    if (failure) co_await fail(side, *failure);
  }
  static Task<> fail(Side& side, const Error& error) {
    // The notice is set in each case, but the cancel needs a context bound to this peer. With an
    // unset peer_id the comparison is false and nothing is cancelled.
    side.notice = error.message();
    if (side.context.peer_id == side.peer_id) co_await cancel_file_clipboard(side.context, side.channel);
  }
  // Plays both session tasks in one loop, taking turns. A condition that already holds returns
  // without handling anything, and the loop ends only when `done` is true.
  static Task<> pump(ClipboardFlows* self, std::function<bool()> done) {
    while (!done()) {
      co_await prepare(self->host);
      co_await prepare(self->op);
      co_await deliver(self->host);
      co_await deliver(self->op);
      // Checked again before waiting: the delivery just made may have met the condition, and then
      // no further event needs to come.
      if (done()) break;
      // Waits only when all three queues are empty. The first one to become ready ends the wait,
      // and its item is taken afterwards by deliver or by the try_recv below.
      if (self->host.inbox.empty() && self->op.inbox.empty() && self->wakes.empty()) {
        auto a = self->host.inbox.wait_ready();
        auto b = self->op.inbox.wait_ready();
        auto w = self->wakes.wait_ready();
        co_await (std::move(a) || std::move(b) || std::move(w));
      }
      // Takes the one wake the queue can hold, then the loop looks at everything again. A wake
      // that comes later stays queued and ends the next wait.
      self->wakes.try_recv();
    }
  }
  void pump_until(std::function<bool()> done) { run(pump(this, std::move(done))); }
  // Tasks share one strand, so the code of the two sides does not overlap. The test thread blocks
  // until the task is done and can then read the fields that only tasks change.
  void run(Task<> task) { rt.block_on(asio::co_spawn(strand, std::move(task), asio::use_awaitable)); }

  // The operator's Ctrl+chord with `key` on the picture of `frame`.
  ChordStep chord(const std::string& key, std::uint64_t frame, bool holds_control) {
    // The task returns nothing, so the coroutine writes its result through a pointer to this
    // local, which outlives it because run blocks.
    ChordStep step{};
    run([](ClipboardFlows* self, std::string key, std::uint64_t frame, bool control, ChordStep* out) -> Task<> {
      ClipboardSession s = self->op.session();
      const nlohmann::json message{{"type", "chord"}, {"ctrl", true}, {"key", key}, {"frame", frame}};
      *out = co_await run_file_chord(s, message, key, control, 1);
    }(this, key, frame, holds_control, &step));
    return step;
  }

  // The operator's paste of one file with the frame it saw.
  static Task<> paste_with_frame(ClipboardFlows* self, const fs::path* picked) {
    // Sends the paste target directly, without the chord and the clipboard reading that would come
    // before it. Frame 150 is inside the host's range.
    PathList paths{*picked};
    co_await send_clip_target(self->op.context, self->op.channel, std::move(paths), 150, self->op.console);
  }

  // The host grants the lease over the channel; the operator binds to it.
  void grant_lease() {
    files::reset_transfer_context_for_peer(host.context, "op");
    host.context.clip_lease = kLease;
    // The operator starts bound to nobody, so the peer id checked at the end can only come from
    // handling the lease message.
    files::reset_transfer_context_for_peer(op.context, std::nullopt);
    host.channel->send_text(R"({"lease":")" + kLease + R"(","type":"clip-access"})");
    pump_until([&] { return op.context.clip_lease == kLease; });
    // A failed ASSERT leaves this helper only; the calling test would go on.
    ASSERT_EQ(op.context.peer_id, "host");
  }

  // The operator's side receives a clipboard batch as virtual files; returns the source.
  std::shared_ptr<VirtualFiles> await_virtual_files() {
    // The order matters: the batch is tested for presence before its summary is read through it.
    pump_until([&] {
      return op.context.virtual_source != nullptr && op.context.transfer.batch.incoming_batch &&
             op.context.transfer.batch.incoming_batch->offer_summary;
    });
    EXPECT_EQ(file_clipboard_status_text(op.context), "파일 복사됨 · 내 탐색기에서 붙여넣으세요.");
    // Null when the source is of another type, which is why callers check the result before using
    // it.
    return std::dynamic_pointer_cast<VirtualFiles>(op.context.virtual_source);
  }

  // Explorer on the operator's PC pastes `relative`: the data object's request waits on its own
  // thread while the session accepts the batch into the staging folder.
  void paste_from_operator(const std::shared_ptr<VirtualFiles>& source, const std::string& relative,
                           const std::string& content) {
    // wait_for_file blocks until the session has accepted the batch, which needs the pump on this
    // thread. The launch policy is explicit because a deferred call would never report ready to
    // the wait_for(0s) below.
    auto request = std::async(std::launch::async, [&, source] {
      const FileWait result = source->wait_for_file(relative);
      op.wake();
      return result;
    });
    pump_until([&] { return !op.requests().empty(); });
    // Requests are not cleared between pastes, so this helper fits one paste per test.
    ASSERT_EQ(op.requests(), std::vector<std::uint64_t>{source->paste_id()});
    run([](ClipboardFlows* self, std::uint64_t id) -> Task<> {
      ClipboardSession s = self->op.session();
      co_await accept_virtual_paste(s, self->op.channel, id);
    }(this, source->paste_id()));
    // A wait of zero only asks for the state, so the pump keeps carrying the transfer meanwhile.
    pump_until([&] { return request.wait_for(0s) == std::future_status::ready; });
    EXPECT_EQ(request.get(), FileWait::ready);
    EXPECT_EQ(qb::test::read_file(source->staging_folder() / relative), content);
    EXPECT_EQ(op.requests().size(), 1u) << "one paste request per paste";
  }

  // Declared first and so destroyed last: the strand, the connections and both sides are gone
  // before the runtime is.
  Runtime rt{3};
  Executor strand = asio::make_strand(rt.executor());
  rtc::PeerConnectionPtr host_pc, op_pc;
  QueueReceiver<int> wakes;
  Side host;
  Side op;
  qb::test::TempDir files_dir;
};

TEST_F(ClipboardFlows, OperatorPastesIntoTheCustomersExplorerFolder) {
  grant_lease();
  const fs::path target = files_dir.path() / "customer-folder";
  fs::create_directories(target);
  const fs::path source = files_dir.path() / "mine";
  fs::create_directories(source / "sub");
  qb::test::write_file(source / "a.txt", "first file");
  qb::test::write_file(source / "sub" / "b.txt", "second");
  host.machine.explorer_result = {target};
  // One file and one folder, so the batch has to carry a subfolder and the file in it as well.
  op.machine.clipboard_files = PathList{source / "a.txt", source / "sub"};

  const ChordStep step = chord("V", 150, true);
  EXPECT_EQ(step, ChordStep::handled);
  pump_until([&] { return host.printed("BATCH RECEIVED 2 0"); });
  EXPECT_EQ(qb::test::read_file(target / "a.txt"), "first file");
  EXPECT_EQ(qb::test::read_file(target / "sub" / "b.txt"), "second");
  // The stored target is used up by the paste, and one lookup served both files.
  EXPECT_EQ(host.context.paste_target, nullptr);
  EXPECT_EQ(host.machine.lookups, 1);
  // The lease went from host to operator, so the first text the host receives is the operator's
  // request for a target.
  const nlohmann::json first_request = nlohmann::json::parse(host.received.at(0));
  EXPECT_EQ(first_request["type"], "clip-target");
  EXPECT_EQ(first_request["frame"], 150);
  EXPECT_TRUE(files::is_hex32(first_request["target"].get<std::string>()));
}

TEST_F(ClipboardFlows, OperatorCopiesTheCustomersSelectionWithoutControl) {
  grant_lease();
  const fs::path picked = files_dir.path() / "보고서.txt";
  qb::test::write_file(picked, "선택한 파일");
  host.machine.explorer_result = {picked};

  const ChordStep step = chord("C", 120, false);
  EXPECT_EQ(step, ChordStep::handled);
  std::shared_ptr<VirtualFiles> source = await_virtual_files();
  ASSERT_NE(source, nullptr);
  // The size is in UTF-8 bytes: five Hangul syllables of 3 bytes and one space make 16.
  EXPECT_EQ(op.offered, (files::BatchManifest{{"보고서.txt", 16, false}}));
  paste_from_operator(source, "보고서.txt", "선택한 파일");
}

TEST_F(ClipboardFlows, CustomersExplorerCopyReachesTheOperatorThroughTheCopyWatch) {
  grant_lease();
  const fs::path copied = files_dir.path() / "copied.bin";
  qb::test::write_file(copied, std::string(70000, 'z'));
  auto watch = [this] {
    // Each call is a single pass of the watch over the host's current clipboard state.
    run([](ClipboardFlows* self) -> Task<> {
      ClipboardSession s = self->host.session();
      co_await run_copy_watch(s, self->host.channel, 1);
    }(this));
  };
  // Text copied in another program: the number is recorded and nothing is sent.
  host.machine.sequence = 5;
  host.machine.explorer_owns_clipboard = false;
  host.machine.clipboard_files = PathList{copied};
  watch();
  EXPECT_EQ(host.context.copy_watch_seq, 5u);
  EXPECT_FALSE(files::preparation_running(host.context.transfer));

  // The files stay the same. What changes is the number, from the recorded 5 to 6, and the owner,
  // which is now Explorer.
  host.machine.sequence = 6;
  host.machine.explorer_owns_clipboard = true;
  watch();
  EXPECT_EQ(host.context.copy_watch_seq, 6u);
  std::shared_ptr<VirtualFiles> source = await_virtual_files();
  ASSERT_NE(source, nullptr);
  paste_from_operator(source, "copied.bin", std::string(70000, 'z'));
}

TEST_F(ClipboardFlows, TheHostRefusesAFirstPageWithoutAFreshPasteTarget) {
  grant_lease();
  const fs::path target = files_dir.path() / "folder";
  fs::create_directories(target);
  const fs::path file = files_dir.path() / "f.txt";
  qb::test::write_file(file, "x");
  host.machine.explorer_result = {target};

  struct Case {
    const char* name;
    Clock::duration age;
    std::string host_notice;
  };
  // The two sides of the limit: a target aged 119 s is still accepted, one aged exactly 120 s is
  // refused.
  const std::vector<Case> cases = {
      {"119 s old", 119s, ""},
      {"120 s old", 120s, "붙여넣을 폴더를 다시 선택하세요."},
  };
  for (const Case& c : cases) {
    host.notice.clear();
    op.notice.clear();
    host.received.clear();
    op.received.clear();
    // Makes the next reading 0 again, so this round's target is stored at time 0 and not at the
    // age of the round before.
    host.clock_reads = 0;
    host.later = c.age.count();
    // The paste target is stored at time 0; the batch list leaves once the test moves the clock.
    run(paste_with_frame(this, &file));
    if (c.host_notice.empty()) {
      // Also waits for the operator to finish, so the next round does not start while a transfer
      // is running.
      pump_until([&] { return host.printed("BATCH RECEIVED 1 0") && !files::transfer_busy(op.context.transfer); });
      EXPECT_EQ(qb::test::read_file(target / "f.txt"), "x") << c.name;
      // The refused round checks that this file is absent, so the accepted round must not leave it
      // behind.
      fs::remove(target / "f.txt");
      {
        // An old line would satisfy `printed` at once in a later round.
        std::lock_guard lock(host.mutex);
        host.lines.clear();
      }
      continue;
    }
    pump_until([&] { return !op.notice.empty(); });
    EXPECT_EQ(host.notice, c.host_notice) << c.name;
    EXPECT_EQ(op.notice, "상대 PC의 활성 탐색기 폴더 또는 선택 항목을 확인하세요.") << c.name;
    // Text 0 is the request for a target and text 1 the first page of the batch list, whose id the
    // cancel must repeat.
    const std::string id = nlohmann::json::parse(host.received.at(1))["id"];
    // Guards the index below: with fewer than two texts `size() - 2` would wrap around.
    ASSERT_GE(op.received.size(), 2u) << c.name;
    // The order is part of the check: first the batch is cancelled, then the clipboard error
    // arrives as the last text.
    EXPECT_EQ(op.received[op.received.size() - 2], R"({"id":")" + id + R"(","type":"batch-cancel"})") << c.name;
    EXPECT_EQ(op.received.back(), std::string(kClipError)) << c.name;
    EXPECT_FALSE(fs::exists(target / "f.txt")) << c.name;
  }
}

TEST_F(ClipboardFlows, ALeaseWithdrawalUnbindsTheOperator) {
  grant_lease();
  host.channel->send_text(std::string(kClipWithdrawal));
  // An unset peer id, not an empty one, is what marks the operator as unbound.
  pump_until([&] { return !op.context.peer_id.has_value(); });
  EXPECT_TRUE(op.context.clip_lease.empty());
  // Without a lease the copy chord is input like any other.
  const ChordStep step = chord("C", 120, false);
  EXPECT_EQ(step, ChordStep::forward);
}

}  // namespace
}  // namespace qb::file_clipboard
