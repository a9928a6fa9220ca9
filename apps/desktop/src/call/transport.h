// The session's use of the WebRTC transport: one peer connection per participant with its video
// track and data channels, the binding of each channel to the session queue, the description
// exchange and the closing of a connection in the background.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "call/peer_stream.h"
#include "call/session_queues.h"
#include "profile/quality.h"
#include "rtc/delay_trend.h"
#include "rtc/peer_connection.h"
#include "rtc/sender_feedback.h"
#include "rtc/video_frames.h"

namespace qb::call {

inline constexpr std::string_view kInputChannel = "input-v1";
inline constexpr std::string_view kFilesChannel = "files-v1";
inline constexpr std::string_view kClipboardChannel = "clipboard-files-v1";
inline constexpr std::string_view kFilesGreeting = R"({"type":"batch-cap","fileClipboard":1})";
inline constexpr std::string_view kClipboardGreeting = R"({"type":"clip-hello"})";
// Longer messages on the session's channels are dropped unread.
inline constexpr std::size_t kMaxChannelMessage = 16384;
// How long a local description may wait for its candidates.
inline constexpr std::chrono::seconds kGatheringLimit{20};
// How long the host waits for the answer to a re-offer: both sides may spend their whole
// gathering time, and the signaling relay adds its own delay.
inline constexpr std::chrono::seconds kReofferAnswerLimit{2 * kGatheringLimit + std::chrono::seconds(5)};

// What create_peer_connection builds for one participant.
struct PeerTransport {
  std::shared_ptr<PeerStream> stream;  // host only
  rtc::PeerConnectionPtr connection;
};

// Builds the participant's peer connection. On the host (`host_display` present: the id of the
// display it sees first) it adds the video track with its RTCP reader and creates "input-v1" and,
// with `with_files_channel`, "files-v1", whose ChannelOpened events are queued before it returns.
// On the operator it binds the channels the host announces and reads the host's video into
// `viewer_frames`. A failure closes what was built and throws the Error.
Task<PeerTransport> create_peer_connection(std::optional<std::string> host_display, std::string peer_id,
                                           const nlohmann::json& ice_servers, main::SessionSender events,
                                           main::FrameSender viewer_frames,
                                           std::shared_ptr<rtc::VideoCounters> viewer_link, bool with_files_channel);

// Binds one channel to the session: its handlers, its greeting and the event that hands it over.
// A channel with any other label is closed.
Task<> attach_data_channel(std::string peer_id, rtc::DataChannelPtr channel, main::SessionSender events);

// Creates an offer (with `ice_restart`) or an answer, installs it, waits for gathering (at most
// 20 s: "ICE 수집 시간 초과") and returns the description {"type","sdp"} with its candidates.
Task<nlohmann::json> negotiate_local_description(rtc::PeerConnectionPtr connection, bool offer, bool ice_restart);

// The first local description of a participant (after applying `remote_description` when one
// was kept), handed back as a LocalDescription event.
Task<> apply_remote_description(std::string peer_id, std::optional<nlohmann::json> remote_description,
                                rtc::PeerConnectionPtr connection, main::SessionSender events, bool offer);

// A fresh offer with ICE restart, sent as a "signal" without waiting; failures end it silently.
Task<> send_local_description(std::string peer_id, rtc::PeerConnectionPtr connection, main::SignalingSender signaling);

// Creates the host's "clipboard-files-v1" for a participant; a failure is silent.
Task<> setup_clipboard_files_channel(std::string peer_id, rtc::PeerConnectionPtr connection,
                                     main::SessionSender events);

// Closes a removed participant's connection; the outcome is ignored.
Task<> close_peer_task(rtc::PeerConnectionPtr connection);

// Reads the host's video for the viewer: VP8 only (ASCII case ignored); every frame goes to
// `viewer_frames`, waiting for room, and wakes the viewer thread. Returns an empty reader for
// any other codec. Ends when the viewer's end is gone or `closing` is raised.
rtc::PacketReader make_remote_video_reader(const rtc::RemoteTrackInfo& track, main::FrameSender viewer_frames,
                                           std::shared_ptr<rtc::VideoCounters> viewer_link,
                                           std::shared_ptr<const OneShotFlag> closing);

// Wakes the viewer thread waiting for a frame (a thread message on Windows).
void wake_viewer_thread(std::uint32_t thread_id);

}  // namespace qb::call
