// One file of 256 MiB from the host's session to the operator's, both live in this process and
// joined by real peer connections on loopback, through the console's "send" and "receive"; in the
// same run the same number of bytes in 16 KiB messages through the bridge's C interface alone.
// The pacing rules are in force (no screen frames or input flow, so they only keep the send
// queue at 128 KiB). Counters: the session's rate from "receive" to the sender's "saved" (the
// receiver's digest check included), the raw channel's rate and their ratio; also the whole time
// from "send", with the sender's SHA-256 of the file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/utf8_path.h"
#include "peer_meeting.h"
#include "rtc-channel/raw_channel_pair.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qb::call::testing::Meeting;

constexpr std::size_t kFileBytes = std::size_t(256) << 20;
constexpr std::size_t kChunk = 16384;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A file of the benchmark's size with bytes that differ from place to place.
const std::filesystem::path& source_file(const qb::test::TempDir& dir) {
  static std::filesystem::path path;
  if (path.empty()) {
    path = dir.path() / "source.bin";
    std::string bytes(kFileBytes, '\0');
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      x = x * 1103515245u + 12345u;
      bytes[i] = static_cast<char>(x >> 24);
    }
    qb::test::write_file(path, bytes);
  }
  return path;
}

struct Run {
  double session_seconds = 0;  // "receive" to "saved"
  double total_seconds = 0;    // "send" to "saved"
};

Run send_through_sessions(const std::filesystem::path& source, const std::filesystem::path& target) {
  Meeting m;
  m.prepare_files = true;
  m.connect();
  if (::testing::Test::HasFatalFailure()) throw std::runtime_error("the sessions did not meet");
  const auto start = Clock::now();
  m.host.command("send op " + qb::path_to_utf8(source));
  auto& host_transfer = qb::call::find_participant(m.host.s(), "op")->transfer;
  auto& op_transfer = qb::call::find_participant(m.op.s(), "h")->transfer;
  if (!m.run_until([&] { return op_transfer.incoming_offer != nullptr; }, false, 300s)) {
    throw std::runtime_error("no offer: " + m.host.s().status);
  }
  const auto receive = Clock::now();
  m.op.command("receive h " + qb::path_to_utf8(target));
  if (!m.run_until([&] { return host_transfer.status_text == "상대방이 파일을 저장했습니다."; }, false, 600s)) {
    throw std::runtime_error("not saved: " + m.op.s().status);
  }
  const auto end = Clock::now();
  return {seconds(end - receive), seconds(end - start)};
}

double send_raw() {
  qb::bench::RawPair pair(false);
  std::vector<std::uint8_t> chunk(kChunk, 0x5a);
  const std::uint64_t count = kFileBytes / kChunk;
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < count; ++i) pair.send(chunk);
  // Waits while the messages keep arriving.
  for (std::uint64_t seen = 0; pair.at_op().messages() < count;) {
    if (!pair.at_op().wait_for(count) && pair.at_op().messages() == seen) throw std::runtime_error("raw messages stalled");
    seen = pair.at_op().messages();
  }
  return seconds(Clock::now() - start);
}

void BM_FileTransfer(benchmark::State& state) {
  qb::test::TempDir dir;
  try {
    const std::filesystem::path& source = source_file(dir);
    int n = 0;
    for (auto _ : state) {
      const std::filesystem::path target = dir.path() / ("received-" + std::to_string(++n) + ".bin");
      const Run run = send_through_sessions(source, target);
      const double raw_seconds = send_raw();
      std::filesystem::remove(target);
      const double mb = double(kFileBytes) / 1e6;
      state.counters["session_MBps"] = mb / run.session_seconds;
      state.counters["with_hash_MBps"] = mb / run.total_seconds;
      state.counters["raw_MBps"] = mb / raw_seconds;
      state.counters["session_over_raw"] = raw_seconds / run.session_seconds;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_FileTransfer)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
