#include "rtc/peer_connection.h"

#include <rtcstack.h>

#include <mutex>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qb::rtc {

namespace {

std::atomic<bool> g_loopback_only{false};

rtcstack_str borrow(std::string_view text) { return {text.data(), text.size()}; }

// An output buffer of one call.
struct Buffer {
  rtcstack_buffer b{};
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { rtcstack_buffer_free(&b); }
  rtcstack_buffer* get() { return &b; }
  std::string text() const { return b.data ? std::string(b.data, b.len) : std::string(); }
};

// The stack's message of a failed call, as the program's error.
[[noreturn]] void fail(const Buffer& error, std::string_view what) {
  std::string text = error.text();
  if (text.empty()) text = std::string(what) + " failed";
  throw Error(std::move(text));
}

void check(rtcstack_status status, const Buffer& error, std::string_view what) {
  if (status == RTCSTACK_ERROR) fail(error, what);
}

// A handle of an object that the program owns outright (media engine, stages, settings, track,
// packetizer); released when it goes.
class Owned {
 public:
  explicit Owned(rtcstack_handle h = 0) : h_(h) {}
  Owned(Owned&& other) noexcept : h_(std::exchange(other.h_, 0)) {}
  Owned& operator=(Owned&& other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
  ~Owned() {
    if (h_ != 0) rtcstack_release(h_);
  }
  rtcstack_handle get() const { return h_; }
  rtcstack_handle release() { return std::exchange(h_, 0); }

 private:
  rtcstack_handle h_;
};

// The connection factory with the program's media settings.
Owned make_api() {
  Buffer e;
  Owned engine(rtcstack_media_engine_new());
  check(rtcstack_media_engine_register_default_codecs(engine.get(), e.get()), e, "codecs");
  check(rtcstack_media_engine_register_feedback(engine.get(), RTCSTACK_KIND_VIDEO, borrow("nack"), borrow(""), e.get()),
        e, "nack feedback");
  check(rtcstack_media_engine_register_feedback(engine.get(), RTCSTACK_KIND_VIDEO, borrow("nack"), borrow("pli"),
                                                e.get()),
        e, "pli feedback");

  Owned stages(rtcstack_interceptors_new());
  check(rtcstack_interceptors_add_nack_generator(stages.get(), 64, 100, e.get()), e, "nack generator");
  check(rtcstack_interceptors_add_nack_responder(stages.get(), 64, e.get()), e, "nack responder");
  check(rtcstack_interceptors_add_receiver_reports(stages.get(), 0, e.get()), e, "receiver reports");
  check(rtcstack_interceptors_add_sender_reports(stages.get(), 0, e.get()), e, "sender reports");
  for (int kind : {RTCSTACK_KIND_VIDEO, RTCSTACK_KIND_AUDIO}) {
    check(rtcstack_media_engine_register_feedback(engine.get(), kind, borrow("transport-cc"), borrow(""), e.get()), e,
          "transport-cc feedback");
    check(rtcstack_media_engine_register_header_extension(engine.get(), kind, borrow(rtcstack_transport_cc_uri()),
                                                          e.get()),
          e, "transport-cc extension");
  }
  check(rtcstack_interceptors_add_twcc_feedback(stages.get(), 0, e.get()), e, "transport-cc receiver");

  Owned settings;
  if (g_loopback_only.load()) {
    settings = Owned(rtcstack_settings_new());
    rtcstack_str loopback = borrow("127.0.0.0/8");
    check(rtcstack_settings_set_include_loopback(settings.get(), 1, e.get()), e, "loopback");
    check(rtcstack_settings_set_ip_filter(settings.get(), &loopback, 1, e.get()), e, "address filter");
    check(rtcstack_settings_set_mdns_mode(settings.get(), RTCSTACK_MDNS_DISABLED, e.get()), e, "mdns");
    check(rtcstack_settings_set_network_types(settings.get(), RTCSTACK_NETWORK_UDP4, e.get()), e, "network types");
  }
  rtcstack_handle api = 0;
  check(rtcstack_api_new(engine.get(), stages.get(), settings.get(), &api, e.get()), e, "connection factory");
  return Owned(api);
}

}  // namespace

void keep_peer_traffic_on_loopback(bool on) { g_loopback_only.store(on); }

namespace detail {

// What the connection-level callbacks reach. It lives in the connection's kept user data, so
// it outlives the core until the stack has released the connection.
struct PcContext {
  PeerHandlers handlers;
  std::weak_ptr<ConnectionCore> core;
  std::shared_ptr<OneShotFlag> closing;
};

// The connection's handle and every piece of callback user data, all kept until the stack has
// closed the connection.
struct ConnectionCore {
  rtcstack_handle pc = 0;
  Executor executor;
  std::shared_ptr<OneShotFlag> closing = std::make_shared<OneShotFlag>();
  std::mutex mutex;
  std::vector<std::shared_ptr<void>> keep;  // callback user data

  void hold(std::shared_ptr<void> data) {
    std::lock_guard lock(mutex);
    keep.push_back(std::move(data));
  }

  // Drops the callback user data; only once the stack's close has returned, when no callback
  // of the connection runs any more. Handlers that hold the connection's own channels (or the
  // session queue's senders) would otherwise keep it, and those, alive until the process ends.
  void drop_callback_data() {
    std::vector<std::shared_ptr<void>> dropped;
    {
      std::lock_guard lock(mutex);
      dropped.swap(keep);
    }
  }

  ~ConnectionCore() {
    if (pc == 0) return;
    // The last owner may be a callback of this very connection, and the stack's close waits
    // for its callbacks: release it on a thread of its own. The user data goes after it.
    auto data = std::make_shared<std::vector<std::shared_ptr<void>>>(std::move(keep));
    const rtcstack_handle handle = pc;
    spawn_blocking([handle, data] {
      rtcstack_release(handle);
      data->clear();
    });
  }
};

}  // namespace detail

namespace {

// User data of one channel's callbacks.
struct ChannelContext {
  ChannelHandlers handlers;
};

void channel_open(void* user) noexcept {
  auto* context = static_cast<ChannelContext*>(user);
  try {
    if (context->handlers.open) context->handlers.open();
  } catch (...) {
  }
}

void channel_message(void* user, const uint8_t* data, size_t len, int is_text) noexcept {
  auto* context = static_cast<ChannelContext*>(user);
  try {
    if (context->handlers.message) context->handlers.message({data, len}, is_text != 0);
  } catch (...) {
  }
}

// User data of a packet reader (remote RTP or sender RTCP).
struct ReaderContext {
  PacketReader reader;
};

int rtp_packet(void* user, const uint8_t* packet, size_t len, const rtcstack_rtp_header*) noexcept {
  auto* context = static_cast<ReaderContext*>(user);
  try {
    return context->reader({packet, len}) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int rtcp_packet(void* user, const uint8_t* data, size_t len, int, const rtcstack_rtcp_packet*, size_t,
                const rtcstack_report_block*, size_t) noexcept {
  auto* context = static_cast<ReaderContext*>(user);
  try {
    return context->reader({data, len}) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void reader_end(void* user, rtcstack_str) noexcept {
  // The reader's function goes with the connection; drop what it captured now.
  auto* context = static_cast<ReaderContext*>(user);
  try {
    context->reader = nullptr;
  } catch (...) {
  }
}

void announced_channel(void* user, rtcstack_handle channel, rtcstack_str label) noexcept {
  auto* context = static_cast<detail::PcContext*>(user);
  try {
    auto owner = context->core.lock();
    if (!owner || !context->handlers.data_channel) {
      rtcstack_release(channel);
      return;
    }
    context->handlers.data_channel(
        std::make_shared<DataChannel>(owner, channel, std::string(label.data ? label.data : "", label.len)));
  } catch (...) {
  }
}

void remote_track(void* user, rtcstack_handle track, const rtcstack_track_info* info) noexcept {
  auto* context = static_cast<detail::PcContext*>(user);
  try {
    auto core = context->core.lock();
    if (!core || !context->handlers.track) return;
    RemoteTrackInfo seen;
    seen.mime_type.assign(info->mime_type.data ? info->mime_type.data : "", info->mime_type.len);
    seen.ssrc = info->ssrc;
    seen.payload_type = info->payload_type;
    PacketReader reader = context->handlers.track(seen, context->closing);
    if (!reader) return;
    auto reading = std::make_shared<ReaderContext>(ReaderContext{std::move(reader)});
    core->hold(reading);
    rtcstack_track_remote_read(track, rtp_packet, reader_end, reading.get(), nullptr);
  } catch (...) {
  }
}

// The gathering notification's waiter: the stack calls `done` once, then the cell is freed.
struct GatheringCell {
  QueueSender<int> result;
};

void gathering_done(void* user, int status) noexcept {
  std::unique_ptr<GatheringCell> cell(static_cast<GatheringCell*>(user));
  try {
    cell->result.try_send(status);
  } catch (...) {
  }
}

}  // namespace

// ---- DataChannel ----

DataChannel::DataChannel(std::shared_ptr<detail::ConnectionCore> core, std::uint64_t handle, std::string label)
    : core_(std::move(core)), handle_(handle), label_(std::move(label)) {}

DataChannel::~DataChannel() = default;  // the handle belongs to the connection

bool DataChannel::is_open() const { return rtcstack_dc_ready_state(handle_) == RTCSTACK_DC_OPEN; }

bool DataChannel::is_closed() const {
  const int state = rtcstack_dc_ready_state(handle_);
  return state == RTCSTACK_DC_CLOSED || state < 0;
}

void DataChannel::set_handlers(ChannelHandlers handlers) {
  auto context = std::make_shared<ChannelContext>(ChannelContext{std::move(handlers)});
  core_->hold(context);
  rtcstack_dc_callbacks callbacks{};
  callbacks.open = channel_open;
  callbacks.message = channel_message;
  Buffer e;
  check(rtcstack_dc_set_callbacks(handle_, &callbacks, context.get(), e.get()), e, "channel handlers");
}

void DataChannel::send(std::span<const std::uint8_t> bytes, bool is_text) {
  Buffer e;
  check(rtcstack_dc_send(handle_, bytes.data(), bytes.size(), is_text ? 1 : 0, e.get()), e, "send");
}

void DataChannel::send_text(std::string_view text) {
  send({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, true);
}

std::uint64_t DataChannel::buffered_amount() const {
  std::uint64_t amount = 0;
  Buffer e;
  check(rtcstack_dc_buffered_amount(handle_, &amount, e.get()), e, "buffered amount");
  return amount;
}

void DataChannel::close() {
  Buffer e;
  check(rtcstack_dc_close(handle_, e.get()), e, "channel close");
}

std::shared_ptr<const OneShotFlag> DataChannel::closing_flag() const { return core_->closing; }

// ---- VideoSender ----

VideoSender::VideoSender() {
  Buffer e;
  rtcstack_codec_capability codec{};
  codec.mime_type = borrow("video/VP8");
  check(rtcstack_track_local_new(&codec, borrow("screen"), borrow("quillbeam"), &track_, e.get()), e, "video track");
  if (rtcstack_packetizer_new_vp8(kVideoMtu, 0, 0, 1, kVideoClockRate, &packetizer_, e.get()) != RTCSTACK_OK) {
    rtcstack_release(track_);
    fail(e, "packetizer");
  }
}

VideoSender::~VideoSender() {
  rtcstack_release(packetizer_);
  rtcstack_release(track_);
}

std::size_t VideoSender::write_frame(std::span<const std::uint8_t> frame, std::uint32_t samples) {
  Buffer e;
  std::size_t written = 0;
  check(rtcstack_packetizer_write_frame(packetizer_, track_, frame.data(), frame.size(), samples, &written, e.get()),
        e, "video write");
  return written;
}

void VideoSender::skip_samples(std::uint32_t samples) {
  Buffer e;
  check(rtcstack_packetizer_skip_samples(packetizer_, samples, e.get()), e, "video timestamp");
}

std::vector<std::vector<std::uint8_t>> VideoSender::packetize(std::span<const std::uint8_t> frame,
                                                              std::uint32_t samples) {
  Buffer e;
  rtcstack_packet_list list{};
  check(rtcstack_packetizer_packetize(packetizer_, frame.data(), frame.size(), samples, &list, e.get()), e,
        "video packetize");
  std::vector<std::vector<std::uint8_t>> packets;
  packets.reserve(list.count);
  for (std::size_t i = 0; i < list.count; ++i) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(list.packets[i].data);
    packets.emplace_back(data, data + list.packets[i].len);
  }
  rtcstack_packet_list_free(&list);
  return packets;
}

void VideoSender::write_packet(std::span<const std::uint8_t> packet) {
  Buffer e;
  check(rtcstack_track_local_write_rtp(track_, packet.data(), packet.size(), e.get()), e, "video write");
}

// ---- PeerConnection ----

std::shared_ptr<PeerConnection> PeerConnection::create(const Executor& executor,
                                                       const PeerConfiguration& configuration,
                                                       PeerHandlers handlers) {
  Owned api = make_api();
  auto core = std::make_shared<detail::ConnectionCore>();
  core->executor = executor;
  auto context = std::make_shared<detail::PcContext>();
  context->core = core;
  context->closing = core->closing;
  context->handlers = std::move(handlers);
  core->hold(context);
  rtcstack_pc_callbacks callbacks{};
  if (context->handlers.data_channel) callbacks.data_channel = announced_channel;
  if (context->handlers.track) callbacks.track = remote_track;
  BridgeConfiguration bridge(configuration);
  Buffer e;
  check(rtcstack_pc_new(api.get(), bridge.get(), &callbacks, context.get(), &core->pc, e.get()), e, "peer connection");
  return std::make_shared<PeerConnection>(std::move(core));
}

PeerConnection::PeerConnection(std::shared_ptr<detail::ConnectionCore> core) : core_(std::move(core)) {}

PeerConnection::~PeerConnection() = default;

PeerState PeerConnection::state() const {
  const int state = rtcstack_pc_connection_state(core_->pc);
  if (state == RTCSTACK_PC_NEW) {
    // This stack reports "connecting" only while ICE checks and DTLS connects at once, so a pair
    // whose checks never succeed reads "new" until it fails. The standard state is connecting
    // as soon as ICE checks or the handshake runs.
    const int ice = rtcstack_pc_ice_connection_state(core_->pc);
    if (ice == RTCSTACK_ICE_CHECKING || ice == RTCSTACK_ICE_CONNECTED || ice == RTCSTACK_ICE_COMPLETED) {
      return PeerState::connecting;
    }
  }
  return state >= 0 && state <= 6 ? static_cast<PeerState>(state) : PeerState::unspecified;
}

bool PeerConnection::signaling_stable() const {
  return rtcstack_pc_signaling_state(core_->pc) == RTCSTACK_SIGNALING_STABLE;
}

PathKind PeerConnection::path() const {
  rtcstack_candidate_pair pair{};
  Buffer e;
  if (rtcstack_pc_selected_candidate_pair(core_->pc, &pair, e.get()) != RTCSTACK_OK) return PathKind::searching;
  if (pair.local.type == RTCSTACK_CANDIDATE_RELAY || pair.remote.type == RTCSTACK_CANDIDATE_RELAY) return PathKind::relay;
  return PathKind::direct;
}

std::string PeerConnection::create_offer(bool ice_restart) {
  Buffer description, e;
  check(rtcstack_pc_create_offer(core_->pc, ice_restart ? 1 : 0, 0, description.get(), e.get()), e, "offer");
  return description.text();
}

std::string PeerConnection::create_answer() {
  Buffer description, e;
  check(rtcstack_pc_create_answer(core_->pc, description.get(), e.get()), e, "answer");
  return description.text();
}

void PeerConnection::set_local_description(std::string_view description) {
  Buffer e;
  check(rtcstack_pc_set_local_description(core_->pc, borrow(description), e.get()), e, "local description");
}

void PeerConnection::set_remote_description(std::string_view description) {
  Buffer e;
  check(rtcstack_pc_set_remote_description(core_->pc, borrow(description), e.get()), e, "remote description");
}

std::optional<std::string> PeerConnection::local_description() {
  Buffer description, e;
  const rtcstack_status status = rtcstack_pc_local_description(core_->pc, description.get(), e.get());
  check(status, e, "local description");
  if (status == RTCSTACK_NONE) return std::nullopt;
  return description.text();
}

Task<bool> PeerConnection::gathering_complete(Clock::duration limit) {
  auto [tx, rx] = make_queue<int>(1);
  auto cell = std::make_unique<GatheringCell>(GatheringCell{std::move(tx)});
  Buffer e;
  // Armed only now, after the local description was set: a completion in between is reported
  // at once by the stack.
  if (rtcstack_pc_notify_gathering_complete(core_->pc, gathering_done, cell.get(), e.get()) != RTCSTACK_OK) {
    fail(e, "gathering");
  }
  cell.release();  // the stack's callback frees it
  auto outcome = co_await (rx.recv() || sleep_for(limit));
  if (outcome.index() == 1) co_return false;
  const auto& status = std::get<0>(outcome);
  if (!status || *status != RTCSTACK_OK) throw Error("peer connection closed");
  co_return true;
}

DataChannelPtr PeerConnection::create_data_channel(std::string_view label) {
  rtcstack_handle channel = 0;
  Buffer e;
  check(rtcstack_pc_create_data_channel(core_->pc, borrow(label), nullptr, &channel, e.get()), e, "data channel");
  return std::make_shared<DataChannel>(core_, channel, std::string(label));
}

void PeerConnection::add_video(const VideoSender& video, PacketReader rtcp) {
  rtcstack_handle sender = 0;
  Buffer e;
  check(rtcstack_pc_add_track(core_->pc, video.track(), &sender, e.get()), e, "add track");
  auto context = std::make_shared<ReaderContext>(ReaderContext{std::move(rtcp)});
  core_->hold(context);
  // The reader's own buffer: one allocation of 1500 bytes, reused for every read.
  check(rtcstack_sender_read_rtcp(sender, 1500, rtcp_packet, reader_end, context.get(), e.get()), e, "rtcp reader");
}

void PeerConnection::request_keyframe(std::uint32_t media_ssrc) {
  Buffer e;
  check(rtcstack_pc_write_pli(core_->pc, media_ssrc, e.get()), e, "keyframe request");
}

Task<> PeerConnection::close() {
  core_->closing->raise();
  // The job holds the core: what the handlers captured may include the last other owner. A
  // named job, moved in: GCC 12 destroys a capturing temporary in a co_await expression twice.
  auto job = [core = core_] {
    rtcstack_pc_close(core->pc, nullptr);
    core->drop_callback_data();
  };
  co_await run_blocking(std::move(job));
}

bool PeerConnection::closing() const { return core_->closing->load(); }

std::shared_ptr<const OneShotFlag> PeerConnection::closing_flag() const { return core_->closing; }

const Executor& PeerConnection::executor() const { return core_->executor; }

}  // namespace qb::rtc
