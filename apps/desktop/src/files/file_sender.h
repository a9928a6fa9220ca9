// Streaming one file over files-v1 so that screen and input keep priority: a small send queue
// while the user gives input, sleeps between chunks while screen frames flow.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/runtime.h"
#include "files/file_system.h"
#include "files/transfer_state.h"

namespace qb::rtc {
class DataChannel;
}

namespace qb::files {

inline constexpr std::size_t kChunkSize = 16384;
inline constexpr std::uint64_t kQueueCeilingInput = 16384;
inline constexpr std::uint64_t kQueueCeiling = 131072;
inline constexpr std::chrono::milliseconds kQueueWait{10};
inline constexpr std::chrono::milliseconds kFullBackoff{240};
inline constexpr std::chrono::seconds kDecayStep{6};
inline constexpr int kDecayLimit = 8;
inline constexpr std::chrono::milliseconds kInputGap{6};

// The cells a send task shares with the session.
struct SendCells {
  SharedCounter progress;  // size − remaining after each chunk
  std::shared_ptr<InputWindow> input_window;
  SharedFlag paused;
  std::shared_ptr<TransferPacer> pacer;
};

// The per-chunk sleep the pacer asks for at `now`, for a send that started at `start`.
Clock::duration pacing_delay(const TransferPacer& pacer, Clock::time_point start, Clock::time_point now);

// Sends bytes [offset, size) of `file` as binary messages of at most 16 KiB, then `final_text`.
// Fails with "연결 종료" when the channel closes while the queue is full, "unexpected end of file"
// when the file is shorter than `size`, or the read's or the channel's error.
Task<> send_file_chunks(std::shared_ptr<rtc::DataChannel> channel, OpenFile& file, std::uint64_t size,
                        std::uint64_t offset, SendCells cells, std::string final_text);

// The single-file send task: the file, then {"type":"finish"}; on failure "파일 전송 실패: {}" goes
// to `print_error` and {"type":"cancel"} to the peer.
Task<> run_file_send_task(std::shared_ptr<rtc::DataChannel> channel, SendCells cells, OpenFile file,
                          std::uint64_t size, std::uint64_t offset,
                          std::function<void(std::string_view)> print_error);

// "{percent}% · {done}/{total} MiB · {speed} KiB/s · {eta}" for a running transfer.
std::string transfer_progress_text(std::uint64_t done, std::uint64_t total, std::uint64_t start_offset,
                                   Clock::time_point start_time, Clock::time_point now = Clock::now());

}  // namespace qb::files
