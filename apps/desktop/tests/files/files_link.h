// Two ends of a real files-v1 data channel between two peer connections in one process, each with
// its own TransferState, driven the way the session drives them: every message in arrival order
// through handle_files_message, the preparation jobs through await_transfer_preparation, and an
// error answered by printing "파일: {error}" and the user's cancel.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/runtime.h"
#include "files/file_transfer.h"
#include "files/files_routing.h"
#include "files/transfer_state.h"
#include "rtc/peer_connection.h"
#include "rtc/peer_negotiation.h"

namespace qb::files::testing {

struct FilesMessage {
  std::vector<std::uint8_t> bytes;
  bool is_text = false;
};

// One side: its channel, what arrives on it, its transfer state and its console lines.
struct FilesEnd {
  explicit FilesEnd(std::string peer) : peer_id(std::move(peer)) {
    auto [tx, rx] = make_queue<FilesMessage>(4096);
    inbox_tx = std::move(tx);
    inbox = std::move(rx);
    console.print_line = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      out.emplace_back(line);
    };
    console.print_error = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      err.emplace_back(line);
    };
  }

  void attach(rtc::DataChannelPtr ch, QueueSender<int> opened) {
    channel = std::move(ch);
    rtc::ChannelHandlers handlers;
    handlers.open = [opened]() mutable { opened.try_send(1); };
    handlers.message = [tx = inbox_tx](std::span<const std::uint8_t> bytes, bool is_text) mutable {
      tx.send_blocking(FilesMessage{{bytes.begin(), bytes.end()}, is_text});
    };
    channel->set_handlers(std::move(handlers));
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return out;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex);
    return err;
  }
  bool printed(std::string_view line) {
    std::lock_guard lock(mutex);
    for (const auto& l : out) {
      if (l == line) return true;
    }
    return false;
  }

  // Sends a text as it stands, for crafted peer messages.
  void send_raw(const std::string& text) { channel->send_text(text); }

  std::string peer_id;  // the other side's participant id, as the session knows it
  TransferState state = new_transfer_state();
  rtc::DataChannelPtr channel;
  QueueSender<FilesMessage> inbox_tx;
  QueueReceiver<FilesMessage> inbox;
  TransferConsole console;
  std::mutex mutex;
  std::vector<std::string> out, err;
  std::vector<std::string> received;  // the text messages delivered so far
};

class FilesLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rtc::keep_peer_traffic_on_loopback(true); }

  FilesLink() : a("op"), b("host") {
    auto [wake_tx, wake_rx] = make_queue<int>(1);
    wakes = std::move(wake_rx);
    for (FilesEnd* end : {&a, &b}) end->console.wake = [tx = wake_tx]() mutable { tx.try_send(1); };
    auto [chan_tx, chan_rx] = make_queue<rtc::DataChannelPtr>(4);
    auto [open_tx, open_rx] = make_queue<int>(4);
    rtc::PeerHandlers host_handlers;
    rtc::PeerHandlers op_handlers;
    op_handlers.data_channel = [tx = chan_tx](rtc::DataChannelPtr ch) mutable { tx.try_send(std::move(ch)); };
    host_pc = rtc::PeerConnection::create(rt.executor(), rtc::PeerConfiguration{}, std::move(host_handlers));
    op_pc = rtc::PeerConnection::create(rt.executor(), rtc::PeerConfiguration{}, std::move(op_handlers));
    a.attach(host_pc->create_data_channel("files-v1"), open_tx);
    rt.block_on(rtc::testing::negotiate(host_pc, op_pc, false, nullptr));
    rt.block_on([](QueueReceiver<rtc::DataChannelPtr>* channels, FilesEnd* end, QueueSender<int> opened) -> Task<> {
      std::optional<rtc::DataChannelPtr> ch = co_await channels->recv();
      end->attach(std::move(*ch), std::move(opened));
    }(&chan_rx, &b, open_tx));
    open_tx.reset();
    rt.block_on([](QueueReceiver<int>* opened) -> Task<> {
      co_await opened->recv();
      co_await opened->recv();
    }(&open_rx));
  }

  ~FilesLink() override {
    for (FilesEnd* end : {&a, &b}) drop_transfer_part(end->state);
    for (auto* pc : {&host_pc, &op_pc}) {
      if (*pc) rt.block_on((*pc)->close());
    }
  }

  // Drives both ends until `done` holds: finished preparations first, then every message that
  // has arrived, waiting for the next message of either side when nothing else is due.
  void pump_until(const std::function<bool()>& done) { run(pump(this, done)); }

  static Task<> deliver(FilesEnd& end) {
    while (auto m = end.inbox.try_recv()) {
      if (m->is_text) end.received.emplace_back(m->bytes.begin(), m->bytes.end());
      std::optional<Error> failure;
      try {
        co_await handle_files_message(end.state, end.peer_id, end.channel, m->is_text, m->bytes, end.console);
      } catch (const Error& e) {
        failure = e;
      }
      if (failure) co_await fail(end, *failure, "파일: ");
    }
  }

  static Task<> prepare(FilesEnd& end) {
    if (!preparation_running(end.state)) co_return;
    std::optional<Error> failure;
    try {
      co_await await_transfer_preparation(end.state, end.channel);
    } catch (const Error& e) {
      failure = e;
    }
    if (failure) co_await fail(end, *failure, "파일 준비 실패 · ");
  }

  static Task<> fail(FilesEnd& end, const Error& error, std::string_view prefix) {
    end.console.print_error(std::string(prefix) + error.message());
    try {
      co_await cancel_file_transfer(end.state, end.channel);
    } catch (const Error&) {
    }
  }

  static Task<> pump(FilesLink* link, std::function<bool()> done) {
    FilesEnd& a = link->a;
    FilesEnd& b = link->b;
    while (!done()) {
      co_await prepare(a);
      co_await prepare(b);
      co_await deliver(a);
      co_await deliver(b);
      if (done()) break;
      if (a.inbox.empty() && b.inbox.empty() && link->wakes.empty()) {
        auto ready_a = a.inbox.wait_ready();
        auto ready_b = b.inbox.wait_ready();
        auto woken = link->wakes.wait_ready();
        co_await (std::move(ready_a) || std::move(ready_b) || std::move(woken));
      }
      link->wakes.try_recv();
    }
  }

  // Runs one operation of the transfer engine to its end on the session's strand, as the
  // session task would; what it throws comes back here.
  void run(Task<> task) { rt.block_on(asio::co_spawn(session, std::move(task), asio::use_awaitable)); }

  Runtime rt{2};
  Executor session = asio::make_strand(rt.executor());
  rtc::PeerConnectionPtr host_pc, op_pc;
  QueueReceiver<int> wakes;  // a preparation job has left its result
  FilesEnd a;  // on the host connection's side (the "sender" in most tests)
  FilesEnd b;  // on the operator connection's side
};

}  // namespace qb::files::testing
