// The whole video road at 1920x1080 in one process, over 127.0.0.1, with the program's own parts:
// a synthetic desktop edit; the host's encode_frame (changed-tile I420 conversion and VP8
// encoding under the "auto" profile of a 1080p monitor, keyframe requests from the operator's
// RTCP taken as the screen loop takes them); deliver_samples through the connection's
// VideoSender (packetising, the pauses inside a large keyframe); a connected pair of
// PeerConnections; the operator's track reader (reassembly into the bounded frame queue); and
// the viewer's decode step (VP8 decoding and the I420 to RGB picture) on a thread of its own.
//
// Latency runs from capture (the edited frame in the encoder's work frame) to the decoded RGB
// picture. Each edit kind of support/desktop.h is fed two ways:
//   paced  one capture every 50 ms, the profile's frame rate: the latency a user sees
//   free   the next capture once the host has sent a frame and the viewer has taken every
//          earlier one (or 100 ms passed): the frames per second the road sustains, encoding
//          and decoding overlapped
// Counters: fps (pictures per second, first capture to last picture), latency_ms and
// latency_p95_ms; beside them, of the same frames in the same run, the host's encode_frame
// (encode_ms, encode_p95_ms), the viewer's decode step (decode_ms, decode_p95_ms) and what each
// frame's latency leaves after both (road_ms, road_p95_ms: packetising, the connection,
// reassembly and the queues, of which send_ms is the host's write). Also lost_frames (captures
// that never became a picture: a frame missing packets leaves the viewer waiting for the
// keyframe it asks for; they count there only, not in the latencies), keyframes and
// kB_per_frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/runtime.h"
#include "call/frame_delivery.h"
#include "call/peer_stream.h"
#include "call/session.h"
#include "call/session_queues.h"
#include "call/transport.h"
#include "rtc/peer_configuration.h"
#include "rtc/peer_connection.h"
#include "rtc/peer_negotiation.h"
#include "rtc/sender_feedback.h"
#include "rtc/video_frames.h"
#include "screen/display_encoder.h"
#include "support/desktop.h"
#include "support/median.h"
#include "viewer/vp8_decoding.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qb::bench::Edit;

constexpr auto kConnectLimit = 20s;
// How long the host waits for the viewer to show a warm-up keyframe or to take the last frame.
constexpr auto kViewerLimit = 1s;
// In the free runs, for the frame before the last one sent: a frame that lost packets comes out
// of the sample builder only once the next one has begun, so the host goes on after two frame
// intervals.
constexpr auto kFreeLimit = 100ms;
constexpr auto kFrameInterval = std::chrono::duration_cast<Clock::duration>(1s) / qb::bench::kAutoFps;
// Between two keyframe requests of a viewer without a picture: the stack's NACKs come first.
constexpr auto kKeyframeRequestGap = 250ms;

// True when RTP timestamp `a` is `b` or later (serial arithmetic).
bool not_before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }

struct Picture {
  Clock::time_point at;   // the RGB picture is there
  Clock::duration decode; // decode_encoded_frame's own time
};

// The viewer thread: takes each frame from the queue the track reader fills, decodes it into the
// picture as the viewer's run loop does, and notes when. Without a picture it asks for a keyframe.
class Viewer {
 public:
  // `stop` is a sender of the same queue: an empty frame behind the others ends the thread.
  Viewer(qb::call::FrameReceiver frames, qb::call::FrameSender stop, std::shared_ptr<qb::rtc::VideoCounters> counters,
         std::function<void(std::uint32_t ssrc)> request_keyframe)
      : frames_(std::move(frames)), stop_(std::move(stop)), counters_(std::move(counters)),
        request_keyframe_(std::move(request_keyframe)), thread_([this] { run(); }) {}
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;
  ~Viewer() {
    stop_.send_blocking(qb::rtc::ReceivedFrame{});
    thread_.join();
  }

  // Waits until the viewer has taken the frame of `timestamp` or a later one; false after `limit`.
  bool wait_taken(std::uint32_t timestamp, Clock::duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return taken_ && not_before(*taken_, timestamp); });
  }
  std::optional<Picture> picture(std::uint32_t timestamp) {
    std::lock_guard lock(mutex_);
    const auto found = pictures_.find(timestamp);
    if (found == pictures_.end()) return std::nullopt;
    return found->second;
  }
  std::exception_ptr failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void run() {
    try {
      auto decoding = qb::viewer::create_decoding_state(Clock::now(), [](std::string_view) {});
      std::optional<Clock::time_point> last_request;
      while (auto frame = frames_.recv_blocking()) {
        if (!frame->data) break;
        const std::uint32_t timestamp = frame->rtp_timestamp, ssrc = frame->ssrc;
        const auto start = Clock::now();
        const std::size_t images = qb::viewer::decode_encoded_frame(
            decoding, {std::move(frame->data), timestamp, ssrc, frame->lost}, counters_->decoded_frames);
        const auto end = Clock::now();
        if (images == 0 && (!last_request || end - *last_request >= kKeyframeRequestGap)) {
          request_keyframe_(ssrc);
          last_request = end;
        }
        {
          std::lock_guard lock(mutex_);
          if (images > 0) pictures_.emplace(timestamp, Picture{end, end - start});
          taken_ = timestamp;
        }
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
    }
    // Senders waiting for room give up, and the stop frame finds the queue closed.
    frames_.close();
  }

  qb::call::FrameReceiver frames_;
  qb::call::FrameSender stop_;
  std::shared_ptr<qb::rtc::VideoCounters> counters_;
  std::function<void(std::uint32_t)> request_keyframe_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::uint32_t> taken_;
  std::map<std::uint32_t, Picture> pictures_;
  std::exception_ptr failure_;
  std::thread thread_;
};

// The host's half and the operator's half of one connection, with the viewer thread behind it.
class Road {
 public:
  Road() {
    qb::rtc::keep_peer_traffic_on_loopback(true);
    auto queue = qb::call::new_frame_queue();
    qb::rtc::PeerHandlers op_handlers;
    op_handlers.track = [frames = queue.first, link = link_](const qb::rtc::RemoteTrackInfo& track,
                                               std::shared_ptr<const qb::OneShotFlag> closing) {
      return qb::call::make_remote_video_reader(track, frames, link, std::move(closing));
    };
    host_ = qb::rtc::PeerConnection::create(rt_.executor(), qb::rtc::PeerConfiguration{}, {});
    op_ = qb::rtc::PeerConnection::create(rt_.executor(), qb::rtc::PeerConfiguration{}, std::move(op_handlers));
    viewer_.emplace(std::move(queue.second), queue.first, link_, [op = op_](std::uint32_t ssrc) {
      try {
        op->request_keyframe(ssrc);
      } catch (const std::exception&) {
        // Closing already: the run is over.
      }
    });

    auto sender = std::make_shared<qb::rtc::VideoSender>();
    stream_.rtcp = std::make_shared<qb::rtc::SenderFeedback>();
    host_->add_video(*sender, [reader = std::make_shared<qb::rtc::SenderRtcpReader>(*stream_.rtcp),
                               feedback = stream_.rtcp](std::span<const std::uint8_t> compound) {
      reader->handle_compound(compound);
      return true;
    });
    stream_.track = qb::call::sender_track(std::move(sender));
    rt_.block_on(qb::rtc::testing::negotiate(host_, op_, false, nullptr));
    // The stack reports its state changes to no one here, so they are looked at.
    const auto deadline = Clock::now() + kConnectLimit;
    while (host_->state() != qb::rtc::PeerState::connected || op_->state() != qb::rtc::PeerState::connected) {
      if (Clock::now() > deadline) throw std::runtime_error("the pair did not connect");
      std::this_thread::sleep_for(1ms);
    }
  }
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;
  // The connections close while the viewer still drains the queue, so that no reader waits for
  // room; the viewer thread ends after them.
  ~Road() {
    rt_.block_on(host_->close());
    rt_.block_on(op_->close());
  }

  // Writes the frames of one capture to the track; the RTP timestamp they went out with.
  std::optional<std::uint32_t> deliver(const qb::screen::Packets& samples, Clock::time_point capture) {
    if (samples.empty()) return std::nullopt;
    rt_.block_on(qb::call::deliver_samples(stream_, samples, capture, clock_));
    return stream_.last_timestamp;
  }
  bool keyframe_requested() { return stream_.rtcp->take_keyframe_request(); }
  Viewer& viewer() {
    if (auto failure = viewer_->failure()) std::rethrow_exception(failure);
    return *viewer_;
  }

 private:
  qb::Runtime rt_{2};
  qb::call::SessionClock clock_;
  std::shared_ptr<qb::rtc::VideoCounters> link_ = std::make_shared<qb::rtc::VideoCounters>();
  qb::rtc::PeerConnectionPtr host_, op_;
  qb::call::PeerStream stream_;
  std::optional<Viewer> viewer_;
};

bool is_keyframe(const std::vector<std::uint8_t>& sample) { return !sample.empty() && (sample[0] & 1) == 0; }

struct Capture {
  std::uint32_t timestamp;
  Clock::time_point at;
  Clock::duration encode, send;
};

void BM_Pipeline1080p(benchmark::State& state) {
  const auto edit = static_cast<Edit>(state.range(0));
  const bool paced = state.range(1) != 0;
  try {
    Road road;
    auto encoder = qb::screen::new_display_encoder({"DISPLAY1", 1920, 1080, 0, 0, true}, qb::bench::kAutoSettings,
                                                   qb::bench::kAutoFps, qb::bench::kAutoBitrate, false);
    qb::bench::Desktop desktop;
    // Keyframes until the viewer shows one: the first frames may go out before the track is bound.
    bool shown = false;
    for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
      encoder->frame = desktop.pixels;
      const auto capture = Clock::now();
      const auto samples =
          qb::screen::encode_frame(*encoder, true, false, qb::bench::kAutoBitrate, capture, false, nullptr);
      const auto timestamp = road.deliver(samples, capture);
      shown = timestamp && road.viewer().wait_taken(*timestamp, kViewerLimit) && road.viewer().picture(*timestamp);
    }
    if (!shown) throw std::runtime_error("no keyframe reached the viewer");

    std::vector<Capture> captures;
    std::uint64_t bytes = 0, keyframes = 0, n = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
      ++n;
      qb::bench::apply_edit(desktop, edit, n);
      encoder->frame = desktop.pixels;
      const auto capture = Clock::now();
      const bool soon = road.keyframe_requested();
      const auto samples =
          qb::screen::encode_frame(*encoder, false, soon, qb::bench::kAutoBitrate, capture, false, nullptr);
      const auto encoded = Clock::now();
      const auto timestamp = road.deliver(samples, capture);
      const auto sent = Clock::now();
      for (const auto& sample : samples) {
        bytes += sample.size();
        keyframes += is_keyframe(sample);
      }
      if (timestamp) captures.push_back({*timestamp, capture, encoded - capture, sent - encoded});
      if (paced) {
        // The capture clock of the screen loop, not a wait for anything.
        std::this_thread::sleep_until(start + n * kFrameInterval);
      } else if (captures.size() >= 2) {
        road.viewer().wait_taken(captures[captures.size() - 2].timestamp, kFreeLimit);
      }
    }
    if (!captures.empty()) road.viewer().wait_taken(captures.back().timestamp, kViewerLimit);

    std::vector<Clock::duration> latency, encode, decode, road_share, send;
    std::optional<Clock::time_point> last_picture;
    for (const Capture& c : captures) {
      const auto picture = road.viewer().picture(c.timestamp);
      if (!picture) continue;
      latency.push_back(picture->at - c.at);
      encode.push_back(c.encode);
      decode.push_back(picture->decode);
      send.push_back(c.send);
      road_share.push_back(picture->at - c.at - c.encode - picture->decode);
      last_picture = std::max(last_picture.value_or(picture->at), picture->at);
    }
    using qb::bench::median_ms;
    using qb::bench::percentile_ms;
    const double span_s = last_picture ? std::chrono::duration<double>(*last_picture - captures.front().at).count() : 0;
    state.counters["fps"] = span_s > 0 ? static_cast<double>(latency.size()) / span_s : 0;
    state.counters["latency_ms"] = median_ms(latency);
    state.counters["latency_p95_ms"] = percentile_ms(latency, 0.95);
    state.counters["encode_ms"] = median_ms(encode);
    state.counters["encode_p95_ms"] = percentile_ms(encode, 0.95);
    state.counters["decode_ms"] = median_ms(decode);
    state.counters["decode_p95_ms"] = percentile_ms(decode, 0.95);
    state.counters["road_ms"] = median_ms(road_share);
    state.counters["road_p95_ms"] = percentile_ms(road_share, 0.95);
    state.counters["send_ms"] = median_ms(send);
    state.counters["lost_frames"] = static_cast<double>(n - latency.size());
    state.counters["keyframes"] = static_cast<double>(keyframes);
    state.counters["kB_per_frame"] = n ? static_cast<double>(bytes) / 1000.0 / static_cast<double>(n) : 0;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_Pipeline1080p)
    ->ArgNames({"typing_scroll_repaint", "paced"})
    ->ArgsProduct({qb::bench::kEditArgs, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(300);

}  // namespace

// Thirteen counters read best as columns, so the console table is tabular unless the command
// line says otherwise.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string tabular = "--benchmark_counters_tabular=true";
  args.insert(args.begin() + 1, tabular.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
