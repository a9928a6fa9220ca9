#include "files/file_sender.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/error.h"
#include "files/files_wire.h"
#include "files/files_protocol.h"
#include "rtc/peer_connection.h"

namespace qb::files {
namespace {

using namespace std::chrono_literals;

// Fills `buffer` from the file, on a blocking thread.
Task<> read_exactly(OpenFile& file, std::span<std::uint8_t> buffer) {
  co_await run_blocking([&file, buffer] {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      const std::size_t n = file.read(buffer.subspan(filled));
      if (n == 0) throw Error("unexpected end of file");
      filled += n;
    }
  });
}

Task<> yield_once() {
  const auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
}

}  // namespace

Clock::duration pacing_delay(const TransferPacer& pacer, Clock::time_point start, Clock::time_point now) {
  std::lock_guard lock(pacer.mutex);
  if (pacer.hold && now < *pacer.hold) return kFullBackoff;
  if (!pacer.until || now >= *pacer.until) return Clock::duration::zero();
  const Clock::time_point base = pacer.hold ? std::max(start, *pacer.hold) : start;
  if (base > now) return kFullBackoff;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - base).count();
  const auto halvings = std::min<std::int64_t>(seconds / kDecayStep.count(), kDecayLimit);
  return std::chrono::milliseconds(kFullBackoff.count() >> halvings);
}

Task<> send_file_chunks(std::shared_ptr<rtc::DataChannel> channel, OpenFile& file, std::uint64_t size,
                        std::uint64_t offset, SendCells cells, std::string final_text) {
  co_await run_blocking([&file, offset] { file.seek(offset); });
  std::uint64_t remaining = size - offset;
  const Clock::time_point start = Clock::now();
  std::vector<std::uint8_t> chunk(kChunkSize, 0);
  for (;;) {
    if (remaining == 0) {
      co_await send_files_text(channel, std::move(final_text));
      co_return;
    }
    if (!cells.paused->load()) {
      const bool input = input_window_open(*cells.input_window, Clock::now());
      const std::uint64_t ceiling = input ? kQueueCeilingInput : kQueueCeiling;
      if (channel->buffered_amount() <= ceiling) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunkSize));
        co_await read_exactly(file, std::span(chunk.data(), n));
        // The channel keeps the message until it is sent; the stack copies it on send.
        send_files_bytes(*channel, std::span<const std::uint8_t>(chunk.data(), n));
        remaining -= n;
        cells.progress->store(size - remaining);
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
    if (!channel->is_open()) throw Error("연결 종료");
    co_await sleep_for(kQueueWait);
  }
}

Task<> run_file_send_task(std::shared_ptr<rtc::DataChannel> channel, SendCells cells, OpenFile file,
                          std::uint64_t size, std::uint64_t offset,
                          std::function<void(std::string_view)> print_error) {
  std::optional<Error> failure;
  try {
    co_await send_file_chunks(channel, file, size, offset, std::move(cells), std::string(kFinishMessage));
  } catch (const Error& e) {
    failure = e;
  }
  if (!failure) co_return;
  if (print_error) print_error("파일 전송 실패: " + failure->message());
  try {
    co_await send_files_text(channel, std::string(kCancelMessage));
  } catch (const Error&) {
  }
}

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
  const std::uint64_t percent = total == 0 ? 100 : static_cast<std::uint64_t>(
                                                       static_cast<unsigned __int128>(done) * 100 / total);
  char text[192];
  std::snprintf(text, sizeof text, "%llu%% · %.1f/%.1f MiB · %.0f KiB/s · %s",
                static_cast<unsigned long long>(percent), static_cast<double>(done) / 1048576.0,
                static_cast<double>(total) / 1048576.0, speed / 1024.0, eta);
  return text;
}

}  // namespace qb::files
