/*
 * Streams a file over a data channel in chunks, slowing down for user input and screen traffic.
 * run_file_send_task owns the file and reports failures; send_file_chunks does the loop, taking
 * chunks from ReadAhead, watching the channel's queue and sleeping as pacing_delay asks. File
 * reads run as blocking jobs while the coroutine is suspended. The loop and the session meet only
 * in the SendCells: pause flag, input window and pacer are read, progress is written.
 */
#include "files/file_sender.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "files/files_wire.h"
#include "files/files_protocol.h"
#include "rtc/peer_connection.h"

namespace qb::files {
namespace {

using namespace std::chrono_literals;

// The file read ahead in blocks, so that a blocking job serves many chunks: a thread hand-off per
// 16 KiB chunk costs more than the chunk itself where thread wake-ups are slow.
class ReadAhead {
 public:
  // 16 chunks of 16384 bytes, so one blocking job reads up to 262144 bytes.
  static constexpr std::size_t kBlock = 16 * kChunkSize;

  ReadAhead(OpenFile& file, std::uint64_t remaining) : file_(file), remaining_(remaining), block_(kBlock, 0) {}

  // The next `n` bytes of the file; "unexpected end of file" when it holds fewer.
  Task<std::span<const std::uint8_t>> next(std::size_t n) {
    // The returned span points into block_ and holds only until the next call, whose refill may
    // move or overwrite the bytes. A request must not exceed kBlock.
    if (end_ - begin_ < n) co_await refill();
    if (end_ - begin_ < n) throw Error("unexpected end of file");
    const std::span<const std::uint8_t> chunk(block_.data() + begin_, n);
    begin_ += n;
    co_return chunk;
  }

 private:
  Task<> refill() {
    // Moves the unread rest to the front to make room behind it; memmove, because the two ranges
    // may overlap.
    std::memmove(block_.data(), block_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    // Bounded by the free space and by what is left to send, so bytes added to a growing file are
    // not read. With 300000 bytes left, the fills are 262144 and then 37856.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kBlock - end_));
    // A named job: GCC 12 mishandles a capturing lambda built inside the co_await expression.
    auto fill = [this, want] {
      std::size_t filled = 0;
      while (filled < want) {
        const std::size_t n = file_.read(std::span(block_.data() + end_ + filled, want - filled));
        // A short read is continued, and only a zero read ends the fill early; next() then finds
        // too few bytes and throws.
        if (n == 0) break;
        filled += n;
      }
      return filled;
    };
    const std::size_t got = co_await run_blocking(std::move(fill));
    end_ += got;
    remaining_ -= got;
  }

  OpenFile& file_;
  std::uint64_t remaining_;  // bytes not yet read from the file
  std::vector<std::uint8_t> block_;
  std::size_t begin_ = 0, end_ = 0;
};

// Requeues the coroutine on its executor, giving other queued work a turn.
Task<> yield_once() {
  const auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
}

}  // namespace

// The full 240 ms applies during a hold, and no delay once until is unset or has passed. In
// between, the delay halves every 6 seconds counted from the later of start and the end of the
// hold: after 13 seconds 13 / 6 = 2 halvings give 60 ms, and from 48 seconds on 240 >> 8 is 0.
Clock::duration pacing_delay(const TransferPacer& pacer, Clock::time_point start, Clock::time_point now) {
  std::lock_guard lock(pacer.mutex);
  if (pacer.hold && now < *pacer.hold) return kFullBackoff;
  if (!pacer.until || now >= *pacer.until) return Clock::duration::zero();
  const Clock::time_point base = pacer.hold ? std::max(start, *pacer.hold) : start;
  // Keeps the age from being negative, which would make the shift count below negative too.
  if (base > now) return kFullBackoff;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - base).count();
  const auto halvings = std::min<std::int64_t>(seconds / kDecayStep.count(), kDecayLimit);
  return std::chrono::milliseconds(kFullBackoff.count() >> halvings);
}

Task<> send_file_chunks(std::shared_ptr<rtc::DataChannel> channel, OpenFile& file, std::uint64_t size,
                        std::uint64_t offset, SendCells cells, std::string final_text) {
  auto seek = [&file, offset] { file.seek(offset); };
  co_await run_blocking(std::move(seek));
  // offset must not exceed size, or the unsigned difference wraps. When they are equal, only the
  // final text is sent.
  std::uint64_t remaining = size - offset;
  const Clock::time_point start = Clock::now();
  ReadAhead reader(file, remaining);
  for (;;) {
    if (remaining == 0) {
      send_files_text(channel, final_text);
      co_return;
    }
    if (!cells.paused->load()) {
      const bool input = input_window_open(*cells.input_window, Clock::now());
      const std::uint64_t ceiling = input ? kQueueCeilingInput : kQueueCeiling;
      // The test comes before the chunk is added, so the queue can reach 131072 + 16384 bytes, or
      // 32768 while the user gives input.
      if (channel->buffered_amount() <= ceiling) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunkSize));
        const std::span<const std::uint8_t> chunk = co_await reader.next(n);
        // The channel keeps the message until it is sent; the stack copies it on send.
        send_files_bytes(*channel, chunk);
        remaining -= n;
        // Counts from the start of the file, including a resumed part: size 100000 and offset
        // 40000 give 56384 after the first chunk.
        cells.progress->store(size - remaining);
        // Skips the pacing so that the final text follows the last chunk at once.
        if (remaining == 0) continue;
        const Clock::time_point now = Clock::now();
        const Clock::duration delay = pacing_delay(*cells.pacer, start, now);
        if (delay > Clock::duration::zero()) {
          co_await sleep_for(delay);
        } else if (input_window_open(*cells.input_window, now)) {
          co_await sleep_for(kInputGap);
        } else {
          co_await yield_once();
        }
        continue;
      }
    }
    // Reached only while paused or with a full queue, where no send would report a closed channel
    // and the loop would otherwise wait forever.
    if (!channel->is_open()) throw Error("연결 종료");
    co_await sleep_for(kQueueWait);
  }
}

// The file is taken by value so that this coroutine's frame keeps it open while send_file_chunks
// uses it by reference.
Task<> run_file_send_task(std::shared_ptr<rtc::DataChannel> channel, SendCells cells, OpenFile file,
                          std::uint64_t size, std::uint64_t offset,
                          std::function<void(std::string_view)> print_error) {
  std::optional<Error> failure;
  try {
    // The task is made before it is awaited: GCC 12 mishandles by-value arguments built inside the
    // co_await expression.
    Task<> sending = send_file_chunks(channel, file, size, offset, std::move(cells), std::string(kFinishMessage));
    co_await std::move(sending);
  } catch (const Error& e) {
    failure = e;
  }
  if (!failure) co_return;
  if (print_error) print_error("파일 전송 실패: " + failure->message());
  // Best effort: if the channel is what failed, this send fails too, and the task still ends
  // normally.
  try {
    send_files_text(channel, kCancelMessage);
  } catch (const Error&) {
  }
}

// Speed counts only bytes moved since start_offset, over at least 0.1 s to avoid dividing by zero.
// With 3 of 5 MiB done, a start at 1 MiB and 2 s elapsed, it gives "60% · 3.0/5.0 MiB · 1024 KiB/s
// · 약 2초".
std::string transfer_progress_text(std::uint64_t done, std::uint64_t total, std::uint64_t start_offset,
                                   Clock::time_point start_time, Clock::time_point now) {
  const double elapsed =
      start_time > now ? 0.0 : std::chrono::duration<double>(now - start_time).count();
  const double moved = done > start_offset ? static_cast<double>(done - start_offset) : 0.0;
  const double speed = moved / std::max(elapsed, 0.1);
  char eta[64];
  if (speed >= 1.0) {
    const double left = total > done ? static_cast<double>(total - done) : 0.0;
    std::snprintf(eta, sizeof eta, "약 %.0f초", left / speed);
  } else {
    std::snprintf(eta, sizeof eta, "계산 중");
  }
  // An empty file counts as complete, and the 128-bit product keeps done * 100 from overflowing.
  const std::uint64_t percent = total == 0 ? 100 : static_cast<std::uint64_t>(
                                                       static_cast<unsigned __int128>(done) * 100 / total);
  char text[192];
  std::snprintf(text, sizeof text, "%llu%% · %.1f/%.1f MiB · %.0f KiB/s · %s",
                static_cast<unsigned long long>(percent), static_cast<double>(done) / 1048576.0,
                static_cast<double>(total) / 1048576.0, speed / 1024.0, eta);
  return text;
}

}  // namespace qb::files
