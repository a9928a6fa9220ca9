#include "call/transport.h"

#include "base/error.h"
#include "call/frame_delivery.h"
#include "call/session_event.h"
#include "rtc/peer_configuration.h"
#include "rtc/video_reassembly.h"

namespace qb::call {
namespace {

SharedBytes copy_bytes(std::span<const std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

// Sends the channel's greeting once it is open; a channel that is gone gets none, and a failed
// send is not retried.
std::function<void()> greeting_on_open(std::weak_ptr<rtc::DataChannel> weak, std::string_view greeting) {
  return [weak = std::move(weak), greeting] {
    auto channel = weak.lock();
    if (!channel) return;
    try {
      channel->send_text(greeting);
    } catch (const Error&) {
    }
  };
}

}  // namespace

Task<> attach_data_channel(std::string peer_id, rtc::DataChannelPtr channel, main::SessionSender events) {
  const std::string label = channel->label();
  const auto closing = channel->closing_flag();
  if (label == kInputChannel || label == kFilesChannel) {
    const bool is_files = label == kFilesChannel;
    rtc::ChannelHandlers handlers;
    if (is_files) handlers.open = greeting_on_open(channel, kFilesGreeting);
    handlers.message = [peer_id, events, is_files, closing](std::span<const std::uint8_t> bytes,
                                                            bool is_text) mutable {
      if (bytes.size() > kMaxChannelMessage) return;
      // Waits for room on the stack's thread, but gives up when the connection starts closing:
      // its close waits for this very callback.
      events.send_blocking(event::ChannelMessage{is_files, is_text, copy_bytes(bytes), peer_id}, *closing);
    };
    // The session learns of the channel before its first message: a message that arrived
    // before the handlers is delivered by set_handlers, and would otherwise find no channel.
    // Built before the wait: GCC 12 mishandles temporaries inside a co_await expression.
    SessionEvent opened = event::ChannelOpened{is_files, channel, peer_id};
    co_await events.send(std::move(opened));
    channel->set_handlers(std::move(handlers));
    co_return;
  }
  if (label == kClipboardChannel) {
    auto refused = std::make_shared<std::atomic<bool>>(false);
    SessionEvent opened = event::ClipboardChannelOpened{channel, peer_id, refused};
    co_await events.send(std::move(opened));
    std::weak_ptr<rtc::DataChannel> weak = channel;
    rtc::ChannelHandlers handlers;
    handlers.message = [peer_id, events, weak, closing](std::span<const std::uint8_t> bytes, bool is_text) mutable {
      if (bytes.size() > kMaxChannelMessage) return;
      events.send_blocking(event::ClipboardMessage{is_text, weak, copy_bytes(bytes), peer_id}, *closing);
    };
    handlers.open = [weak, refused, greet = greeting_on_open(weak, kClipboardGreeting)] {
      if (!refused->load()) {
        greet();
        return;
      }
      if (auto refused_channel = weak.lock()) {
        try {
          refused_channel->close();
        } catch (const Error&) {
        }
      }
    };
    channel->set_handlers(std::move(handlers));
    co_return;
  }
  // The stack announces a channel before it has opened it, and a close in that moment does not
  // stop the opening: close it again once it is open. The handler holds the channel until the
  // connection closes and drops its handlers.
  try {
    rtc::ChannelHandlers handlers;
    handlers.open = [channel] {
      try {
        channel->close();
      } catch (const Error&) {
      }
    };
    channel->set_handlers(std::move(handlers));
    channel->close();
  } catch (const Error&) {
    // An unknown channel is not worth a failure.
  }
}

rtc::PacketReader make_remote_video_reader(const rtc::RemoteTrackInfo& track, main::FrameSender viewer_frames,
                                           std::shared_ptr<rtc::VideoCounters> viewer_link,
                                           std::shared_ptr<const OneShotFlag> closing) {
  if (!rtc::is_vp8_mime_type(track.mime_type)) return {};
  auto frames = std::make_shared<main::FrameSender>(std::move(viewer_frames));
  rtc::FrameSink sink = [frames, viewer_link, closing](rtc::ReceivedFrame frame) {
    if (!frames->send_blocking(std::move(frame), *closing)) return false;  // closing, or no viewer
    if (const std::uint32_t thread = viewer_link->viewer_thread.exchange(0); thread != 0) wake_viewer_thread(thread);
    return true;
  };
  auto reassembler = std::make_shared<rtc::VideoReassembler>(*viewer_link, rtc::make_stack_sample_builder(),
                                                             track.ssrc, std::move(sink));
  // The reassembler refers to the counters; the reader keeps both alive.
  return [reassembler, viewer_link](std::span<const std::uint8_t> packet) {
    return reassembler->handle_packet(packet);
  };
}

Task<PeerTransport> create_peer_connection(std::optional<std::string> host_display, std::string peer_id,
                                           const nlohmann::json& ice_servers, main::SessionSender events,
                                           main::FrameSender viewer_frames,
                                           std::shared_ptr<rtc::VideoCounters> viewer_link, bool with_files_channel) {
  const auto executor = co_await asio::this_coro::executor;
  const rtc::PeerConfiguration configuration = rtc::make_peer_configuration(ice_servers);
  rtc::PeerHandlers handlers;
  if (!host_display) {
    // Binding waits for queue room, so it runs as a task of its own.
    handlers.data_channel = [executor, peer_id, events](rtc::DataChannelPtr channel) {
      spawn_task(executor, attach_data_channel(peer_id, std::move(channel), events));
    };
    handlers.track = [viewer_frames, viewer_link](const rtc::RemoteTrackInfo& track,
                                                  std::shared_ptr<const OneShotFlag> closing) {
      return make_remote_video_reader(track, viewer_frames, viewer_link, std::move(closing));
    };
  }
  PeerTransport transport;
  transport.connection = rtc::PeerConnection::create(executor, configuration, std::move(handlers));
  if (!host_display) co_return transport;

  // The host: the video track first, its RTCP reader running before any channel exists, then
  // the channels in their fixed order.
  std::exception_ptr failure;
  try {
    auto stream = std::make_shared<PeerStream>();
    stream->selected = *host_display;
    // Until the operator first changes monitors, input without a frame stamp is taken.
    stream->unstamped_input = true;
    auto sender = std::make_shared<rtc::VideoSender>();
    stream->rtcp = std::make_shared<rtc::SenderFeedback>();
    auto reader = std::make_shared<rtc::SenderRtcpReader>(*stream->rtcp);
    transport.connection->add_video(*sender, [reader, feedback = stream->rtcp](std::span<const std::uint8_t> packet) {
      reader->handle_compound(packet);
      return true;
    });
    stream->track = sender_track(std::move(sender));
    transport.stream = std::move(stream);
    auto input = transport.connection->create_data_channel(kInputChannel);
    co_await attach_data_channel(peer_id, std::move(input), events);
    if (with_files_channel) {
      auto files = transport.connection->create_data_channel(kFilesChannel);
      co_await attach_data_channel(peer_id, std::move(files), events);
    }
  } catch (const Error&) {
    failure = std::current_exception();
  }
  if (failure) {
    // A half-built connection is closed, so that its readers end with it.
    co_await transport.connection->close();
    std::rethrow_exception(failure);
  }
  co_return transport;
}

Task<nlohmann::json> negotiate_local_description(rtc::PeerConnectionPtr connection, bool offer, bool ice_restart) {
  const std::string description = offer ? connection->create_offer(ice_restart) : connection->create_answer();
  connection->set_local_description(description);
  if (!co_await connection->gathering_complete(kGatheringLimit)) throw Error("ICE 수집 시간 초과");
  const std::optional<std::string> local = connection->local_description();
  if (!local) throw Error("SDP 누락");
  nlohmann::json parsed = nlohmann::json::parse(*local, nullptr, false);
  if (parsed.is_discarded()) throw Error("SDP 누락");
  co_return parsed;
}

Task<> apply_remote_description(std::string peer_id, std::optional<nlohmann::json> remote_description,
                                rtc::PeerConnectionPtr connection, main::SessionSender events, bool offer) {
  std::variant<nlohmann::json, Error> outcome{nlohmann::json()};
  try {
    if (remote_description) connection->set_remote_description(remote_description->dump());
    outcome = co_await negotiate_local_description(connection, offer, false);
  } catch (const Error& e) {
    outcome = e;
  }
  connection.reset();
  SessionEvent done = event::LocalDescription{std::move(outcome), std::move(peer_id)};
  co_await events.send(std::move(done));
}

Task<> send_local_description(std::string peer_id, rtc::PeerConnectionPtr connection,
                              main::SignalingSender signaling) {
  nlohmann::json description;
  try {
    description = co_await negotiate_local_description(std::move(connection), true, true);
  } catch (const Error&) {
    co_return;  // the next tick may try again
  }
  signaling.try_send(nlohmann::json{{"type", "signal"}, {"to", std::move(peer_id)}, {"description", std::move(description)}});
}

Task<> setup_clipboard_files_channel(std::string peer_id, rtc::PeerConnectionPtr connection,
                                     main::SessionSender events) {
  rtc::DataChannelPtr channel;
  try {
    channel = connection->create_data_channel(kClipboardChannel);
  } catch (const Error&) {
    co_return;
  }
  connection.reset();
  co_await attach_data_channel(std::move(peer_id), std::move(channel), std::move(events));
}

Task<> close_peer_task(rtc::PeerConnectionPtr connection) {
  try {
    co_await connection->close();
  } catch (const Error&) {
  }
}

}  // namespace qb::call
