/*
 * Turns the pixels of one display into VP8 packets and decides when a frame is worth encoding.
 * encode_frame converts the changed tiles to I420, schedules refines, chooses keyframes, skips
 * unchanged pictures and adjusts libvpx before it encodes. Its timing state lives in
 * DisplayEncoder and is carried from call to call, so calls for one display must not overlap.
 * new_display_encoder must come first, and drop_display_encoder releases the codec and the capture
 * target.
 */
#include "screen/display_encoder.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "base/error.h"
#include "screen/tile_convert.h"

namespace qb::screen {

using namespace std::chrono_literals;

struct Vp8State {
  vpx_codec_ctx_t codec{};
  bool codec_open = false;
  vpx_codec_enc_cfg_t config{};  // the configuration libvpx runs with
  vpx_image_t* image = nullptr;
  std::uint64_t frame_counter = 0;  // presentation time stamp of the next frame
};

// Either part may be missing when open_vp8 threw halfway, and only a codec that was really opened
// may be destroyed.
void Vp8StateDeleter::operator()(Vp8State* state) const {
  if (state->image) vpx_img_free(state->image);
  if (state->codec_open) vpx_codec_destroy(&state->codec);
  delete state;
}

namespace {

constexpr std::uint64_t kMinBitrate = 1000;
constexpr std::uint64_t kMaxBitrate = 1'000'000'000;
constexpr std::uint64_t kMaxFps = 1'000'000'000;
constexpr unsigned kMaxQuantizer = 63;
// A lower quantizer means finer detail, so refine mode caps it at 12 instead of 63.
constexpr unsigned kRefineMaxQuantizer = 12;
constexpr unsigned kConstantRateMinQuantizer = 16;
constexpr std::uint64_t kSmallPicture = 1280 * 720;  // one thread and the fastest speed up to this

// Changes further apart than this count as a new period of activity.
constexpr auto kActivityGap = 250ms;
constexpr auto kRefineDelay = 350ms;
constexpr auto kRefineSpacing = 2s;
constexpr auto kBusyPeriod = 1500ms;
constexpr auto kIdleAfter = 2s;
constexpr auto kKeyframeSoon = 300ms;
constexpr auto kInputHold = 450ms;
// This and the next three values set how long an unchanged picture may go without being encoded
// again.
constexpr auto kIdleRefresh = 2100ms;
constexpr auto kAfterKeyframeRefresh = 90ms;
constexpr auto kAfterKeyframeWindow = 1500ms;
constexpr auto kRefresh = 200ms;

constexpr std::string_view kNoDisplay = "Windows 화면을 찾을 수 없습니다.";

// The time from `since` to `now`; a reading in the future counts as none.
Instant::duration elapsed(Instant now, Instant since) { return now > since ? now - since : Instant::duration::zero(); }

Error vpx_failure(std::string_view function, std::string text) {
  return Error(std::string(function) + " 실패", std::move(text));
}

Error vpx_failure(std::string_view function, vpx_codec_ctx_t& codec) {
  std::string text = vpx_codec_error(&codec);
  if (const char* detail = vpx_codec_error_detail(&codec); detail && *detail) {
    text += ": ";
    text += detail;
  }
  return vpx_failure(function, std::move(text));
}

// The limits libvpx would otherwise take unchecked (the bitrate) or report without the value.
void check_config(std::string_view function, std::uint64_t bitrate, std::uint64_t fps, unsigned min_quantizer,
                  unsigned max_quantizer) {
  auto invalid = [&](const std::string& what) {
    return vpx_failure(function, std::string(vpx_codec_err_to_string(VPX_CODEC_INVALID_PARAM)) + ": " + what);
  };
  if (bitrate < kMinBitrate || bitrate > kMaxBitrate)
    throw invalid("bitrate " + std::to_string(bitrate) + " out of range [1000..1000000000]");
  if (fps < 1 || fps > kMaxFps) throw invalid("fps " + std::to_string(fps) + " out of range [1..1000000000]");
  if (max_quantizer > kMaxQuantizer || min_quantizer > max_quantizer)
    throw invalid("quantizer range " + std::to_string(min_quantizer) + ".." + std::to_string(max_quantizer) +
                  " out of range [0..63]");
}

Vp8StatePtr open_vp8(std::uint64_t width, std::uint64_t height, EncoderSettings settings, std::uint64_t fps,
                     std::uint64_t bitrate) {
  // Owned from the start, so each throw below frees whatever has been set up.
  Vp8StatePtr state(new Vp8State);
  vpx_codec_enc_cfg_t& cfg = state->config;
  if (const vpx_codec_err_t res = vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0); res != VPX_CODEC_OK)
    throw vpx_failure("vpx_codec_enc_config_default", vpx_codec_err_to_string(res));
  const bool small = width * height <= kSmallPicture;
  cfg.g_w = static_cast<unsigned>(width);
  cfg.g_h = static_cast<unsigned>(height);
  cfg.g_timebase.num = 1;
  // One tick is one frame at the nominal rate, which matches the frame counter used as the time
  // stamp.
  cfg.g_timebase.den = static_cast<int>(std::min<std::uint64_t>(fps, kMaxFps));
  // libvpx takes kilobits per second: 1,500,999 becomes 1500. The clamp only keeps the cast in
  // range, since check_config still refuses the original value.
  cfg.rc_target_bitrate = static_cast<unsigned>(std::min<std::uint64_t>(bitrate, kMaxBitrate) / 1000);
  cfg.rc_end_usage = settings.constant_rate ? VPX_CBR : VPX_VBR;
  // At constant rate the quantizer has a floor of 16, which encode_frame lowers to 0 in refine
  // mode.
  cfg.rc_min_quantizer = settings.constant_rate ? kConstantRateMinQuantizer : 0;
  cfg.rc_max_quantizer = kMaxQuantizer;
  cfg.g_threads = small ? 1 : 2;
  cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  check_config("vpx_codec_enc_init_ver", bitrate, fps, cfg.rc_min_quantizer, cfg.rc_max_quantizer);

  // A failed initialisation has released its own context.
  if (vpx_codec_enc_init_ver(&state->codec, vpx_codec_vp8_cx(), &cfg, 0, VPX_ENCODER_ABI_VERSION) != VPX_CODEC_OK)
    throw vpx_failure("vpx_codec_enc_init_ver", state->codec);
  state->codec_open = true;
  auto control = [&](int id, int value) {
    if (vpx_codec_control_(&state->codec, id, value) != VPX_CODEC_OK)
      throw vpx_failure("vpx_codec_control_", state->codec);
  };
  control(VP8E_SET_CQ_LEVEL, 10);
  control(VP8E_SET_CPUUSED, small ? 10 : 8);
  // Limits a keyframe to about twice the average frame budget.
  if (settings.constant_rate) control(VP8E_SET_MAX_INTRA_BITRATE_PCT, 200);

  state->image = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, cfg.g_w, cfg.g_h, 1);
  if (!state->image) throw vpx_failure("vpx_img_alloc", vpx_codec_err_to_string(VPX_CODEC_MEM_ERROR));
  return state;
}

void saturating_add(std::uint64_t& sum, std::uint64_t value) {
  // Compares against the room left, because the sum itself could wrap and make a large change look
  // small.
  sum = value > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                 : sum + value;
}

// No change for 2 s, no input hold and no refine waiting: the stream only needs rare refreshes.
bool stream_idle(const DisplayEncoder& encoder, Instant now) {
  return encoder.last_change && elapsed(now, *encoder.last_change) >= kIdleAfter &&
         (!encoder.hold_until || now >= *encoder.hold_until) && !encoder.refine_due;
}

// Copies row by row because libvpx may pad its rows, making the stride larger than the width.
void copy_plane(const std::vector<std::uint8_t>& plane, std::uint64_t width, std::uint64_t rows,
                unsigned char* target, int stride) {
  for (std::uint64_t row = 0; row < rows; ++row)
    std::memcpy(target + row * static_cast<std::uint64_t>(stride), plane.data() + row * width, width);
}

Packets encode_planes(DisplayEncoder& encoder, bool keyframe) {
  Vp8State& vp8 = *encoder.encoder;
  vpx_image_t& image = *vp8.image;
  copy_plane(encoder.y_plane, encoder.width, encoder.height, image.planes[VPX_PLANE_Y], image.stride[VPX_PLANE_Y]);
  copy_plane(encoder.u_plane, encoder.width / 2, encoder.height / 2, image.planes[VPX_PLANE_U],
             image.stride[VPX_PLANE_U]);
  copy_plane(encoder.v_plane, encoder.width / 2, encoder.height / 2, image.planes[VPX_PLANE_V],
             image.stride[VPX_PLANE_V]);
  const vpx_enc_frame_flags_t flags = keyframe ? VPX_EFLAG_FORCE_KF : 0;
  // The time stamp must grow with each frame, so the counter advances only after libvpx has
  // accepted one. The duration of 1 is a single tick.
  if (vpx_codec_encode(&vp8.codec, &image, static_cast<vpx_codec_pts_t>(vp8.frame_counter), 1, flags,
                       VPX_DL_REALTIME) != VPX_CODEC_OK)
    throw vpx_failure("vpx_codec_encode", vp8.codec);
  ++vp8.frame_counter;
  Packets packets;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&vp8.codec, &iter)) {
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    // The buffer belongs to libvpx and may be reused by the next codec call, so the bytes are
    // copied out.
    const auto* data = static_cast<const std::uint8_t*>(packet->data.frame.buf);
    packets.emplace_back(data, data + packet->data.frame.sz);
  }
  return packets;
}

// The source's latest frame, the work frame, or the DIB section the capture blitted into.
std::span<const std::uint32_t> frame_pixels(const DisplayEncoder& encoder, const DisplayEncoder* source) {
  std::span<const std::uint32_t> pixels;
  if (source) {
    pixels = source->previous;
  } else if (encoder.capture_state == 2) {
    pixels = encoder.frame;
  } else {
    ensure(encoder.capture != nullptr, "capture != nullptr");
    pixels = capture_pixels(*encoder.capture);
  }
  // Also refuses a source whose encode size has a different area.
  ensure(pixels.size() == encoder.width * encoder.height, "pixels.size() == width * height");
  return pixels;
}

}  // namespace

EncodeSize encode_size(const Monitor& monitor, std::uint8_t preset) {
  static constexpr EncodeSize kLimits[] = {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
  ensure(preset < std::size(kLimits), "preset < 4");
  EncodeSize limit = kLimits[preset];
  // A portrait monitor gets the limit turned on its side, so 1080x1920 fits preset 1 unscaled.
  if (monitor.height > monitor.width) std::swap(limit.width, limit.height);
  // One factor for both sides keeps the aspect ratio, and the 1.0 prevents enlargement. A
  // 2560x1600 monitor at preset 1 gives min(0.75, 0.675), so 1728x1080.
  const double scale = std::min({static_cast<double>(limit.width) / monitor.width,
                                 static_cast<double>(limit.height) / monitor.height, 1.0});
  auto side = [scale](std::int32_t monitor_side) {
    const auto even_monitor = static_cast<std::uint64_t>(std::max(monitor_side, 0)) & ~std::uint64_t{1};
    // Sides are made even because I420 halves them for chroma: 1367 at scale 1 becomes 1366. The
    // result is at least 2 but never above the monitor's own even size.
    auto scaled = static_cast<std::uint64_t>(std::llround(monitor_side * scale)) & ~std::uint64_t{1};
    return std::min(std::max<std::uint64_t>(scaled, 2), even_monitor);
  };
  return {side(monitor.width), side(monitor.height)};
}

std::unique_ptr<DisplayEncoder> new_display_encoder(const Monitor& monitor, EncoderSettings settings,
                                                    std::uint64_t fps, std::uint64_t bitrate, bool fixture) {
  if (monitor.width < 2 || monitor.height < 2) throw Error(std::string(kNoDisplay));
  const EncodeSize size = encode_size(monitor, settings.preset);
  auto encoder = std::make_unique<DisplayEncoder>();
  encoder->encoder = open_vp8(size.width, size.height, settings, fps, bitrate);
  encoder->monitor = monitor;
  encoder->width = size.width;
  encoder->height = size.height;
  encoder->previous.assign(size.width * size.height, 0);
  encoder->y_plane.assign(size.width * size.height, 0);
  // Both sides are even, so a quarter of the pixels is exactly half the width times half the
  // height.
  encoder->u_plane.assign(size.width * size.height / 4, 0);
  encoder->v_plane.assign(size.width * size.height / 4, 0);
  encoder->fps = fps;
  encoder->bitrate = bitrate;
  encoder->configured_bitrate = bitrate;
  encoder->settings = settings;
  encoder->fixture = fixture;
  return encoder;
}

// Returns no packets when the picture is skipped or libvpx gives no output. The steps depend on
// their order: conversion yields the amount of change, which drives the refine timer, which in
// turn decides idleness, keyframe and refresh interval.
Packets encode_frame(DisplayEncoder& encoder, bool force_keyframe, bool keyframe_soon, std::uint64_t bitrate,
                     Instant now, bool paused, const DisplayEncoder* source) {
  encoder.used_source = source != nullptr;

  std::uint64_t changed = 0;
  // While a pause lasts, the planes already hold the pause picture, so later paused calls count as
  // unchanged.
  if (!(encoder.last_encode && paused && encoder.paused)) {
    const std::span<const std::uint32_t> pixels = frame_pixels(encoder, source);
    const I420Planes planes{encoder.y_plane, encoder.u_plane, encoder.v_plane};
    std::optional<I420Source> planes_of_source;
    if (source) planes_of_source = I420Source{source->y_plane, source->u_plane, source->v_plane};
    // Before the first encode, previous holds zeros, and comparing with it would take black tiles
    // for unchanged.
    const bool first = !encoder.last_encode;
    changed = convert_changed_tiles(pixels, first ? nullptr : encoder.previous.data(), encoder.width, planes,
                                    planes_of_source ? &*planes_of_source : nullptr);
    // The conversion was given no previous buffer, so the picture is stored here for the next
    // comparison.
    if (first) std::copy(pixels.begin(), pixels.end(), encoder.previous.begin());
  }

  // A request stays pending until a keyframe has really come out, even when this call encodes
  // nothing.
  encoder.keyframe_pending = encoder.keyframe_pending || keyframe_soon;
  // Set only after the conversion test above, which needs the value from the preceding call.
  encoder.paused = paused;

  if (changed > 0) {
    // Changes at 0, 200 and 400 ms are one activity; another at 700 ms starts a new one.
    if (!encoder.last_change || now - *encoder.last_change > kActivityGap) encoder.activity_start = now;
    encoder.last_change = now;
    saturating_add(encoder.changed_since_refine, changed);
  }

  // The limit is an eighth of the picture, 259,200 for 1920x1080. It applies to all change since
  // the last refine, so many little updates eventually stop being small.
  const bool small = encoder.changed_since_refine < encoder.width * encoder.height / 8;
  if (paused) {
    encoder.refine_due.reset();
    encoder.last_refine.reset();
  } else if (changed > 0 && encoder.settings.refine && !(small && encoder.last_refine)) {
    Instant due = now + kRefineDelay;
    // Each qualifying change moves the refine to 350 ms later, but at least 2 s after the last
    // one. With a refine at 0 s and a change at 1 s, it is due at 2 s rather than 1.35 s.
    if (encoder.last_refine) due = std::max(due, *encoder.last_refine + kRefineSpacing);
    encoder.refine_due = due;
  }

  bool refine_now = encoder.refine_due && now >= *encoder.refine_due &&
                    (!encoder.last_keyframe || elapsed(now, *encoder.last_keyframe) >= kRefineDelay);

  // A stream that has been changing for a while and fits its budget gains nothing from a refine.
  if (encoder.activity_start && encoder.last_change && *encoder.last_change - *encoder.activity_start >= kBusyPeriod) {
    // The budget is in bytes per frame: 4,000,000 bit/s at 10 fps gives 50,000. open_vp8 has
    // refused an fps of 0, so the division is defined. A cancelled refine is recorded as done,
    // which also starts the 2 s spacing again.
    const std::uint64_t budget = encoder.bitrate / (8 * encoder.fps);
    if (refine_now && encoder.last_frame_bytes <= budget) {
      encoder.refine_due.reset();
      encoder.last_refine = now;
      encoder.changed_since_refine = 0;
      refine_now = false;
    }
  }

  // Computed after the refine block because a refine that is still due keeps the stream from being
  // idle.
  const bool idle = stream_idle(encoder, now);

  // A refine is always sent as a keyframe, and so is the first frame. The block below can
  // therefore rely on last_keyframe being set.
  bool keyframe = force_keyframe || refine_now || !encoder.last_keyframe;
  if (!keyframe) {
    const auto since_keyframe = elapsed(now, *encoder.last_keyframe);
    if (encoder.keyframe_pending) {
      // Requests that arrive close together share one keyframe, since a pending one waits until
      // 300 ms after the last.
      keyframe = since_keyframe >= kKeyframeSoon;
    } else {
      // Without a request, keyframes come at a fixed interval. Idleness is tested first, so a
      // still stream waits 60 s in either rate mode.
      const std::chrono::seconds interval = idle                            ? 60s
                                            : !encoder.settings.constant_rate ? 5s
                                            : encoder.fps < 11              ? 13s
                                                                            : 9s;
      keyframe = std::chrono::duration_cast<std::chrono::seconds>(since_keyframe) >= interval;
    }
  }

  const Instant::duration refresh =
      idle ? Instant::duration(kIdleRefresh)
      : encoder.settings.refine && encoder.last_keyframe && elapsed(now, *encoder.last_keyframe) < kAfterKeyframeWindow
          ? Instant::duration(kAfterKeyframeRefresh)
          : Instant::duration(kRefresh);
  // last_was_update lets one more encode through after a change, which can sharpen the picture;
  // after that, unchanged captures wait for the refresh interval. Returning here also leaves a new
  // bitrate unapplied until the next encode.
  if (changed == 0 && !keyframe && !encoder.last_was_update && encoder.last_encode &&
      elapsed(now, *encoder.last_encode) < refresh)
    return {};

  // Refine quality starts with a refine and lasts while the changes since then stay small. A
  // larger change or a pause ends it.
  const bool refine_mode = refine_now || (encoder.refine_active && small && !paused);
  if (bitrate != encoder.configured_bitrate || refine_mode != encoder.refine_active) {
    // Works on a copy that is stored only after libvpx has accepted it, so after a failure the
    // kept configuration still matches the running one.
    vpx_codec_enc_cfg_t config = encoder.encoder->config;
    config.rc_target_bitrate = static_cast<unsigned>(std::min(bitrate, kMaxBitrate) / 1000);
    config.rc_max_quantizer = refine_mode ? kRefineMaxQuantizer : kMaxQuantizer;
    if (encoder.settings.constant_rate) config.rc_min_quantizer = refine_mode ? 0 : kConstantRateMinQuantizer;
    check_config("vpx_codec_enc_config_set", bitrate, encoder.fps, config.rc_min_quantizer, config.rc_max_quantizer);
    if (vpx_codec_enc_config_set(&encoder.encoder->codec, &config) != VPX_CODEC_OK)
      throw vpx_failure("vpx_codec_enc_config_set", encoder.encoder->codec);
    encoder.encoder->config = config;
    encoder.configured_bitrate = bitrate;
    encoder.refine_active = refine_mode;
  }

  Packets packets = encode_planes(encoder, keyframe);
  // With no output, the last encode time, the pending keyframe and the due refine stay as they
  // are, so the next call tries again.
  if (packets.empty()) return packets;
  if (changed > 0) {
    encoder.last_frame_bytes = 0;
    for (const auto& packet : packets) encoder.last_frame_bytes += packet.size();
    encoder.last_was_update = true;
  } else {
    // A keyframe of an unchanged picture also earns one follow-up encode; a plain refresh does
    // not.
    encoder.last_was_update = keyframe;
  }
  if (refine_now) {
    encoder.refine_due.reset();
    encoder.changed_since_refine = 0;
    encoder.last_refine = now;
  }
  encoder.last_encode = now;
  if (keyframe) {
    encoder.last_keyframe = now;
    encoder.keyframe_pending = false;
  }
  return packets;
}

void note_frame_sent(DisplayEncoder& encoder, Instant now) {
  // Only the first call after a hold has run out brings the next capture forward. Calls at 0 and
  // 400 ms move the hold's end from 450 to 850 ms, and the second leaves next_capture alone.
  if ((!encoder.hold_until || now >= *encoder.hold_until) && encoder.fps > 1) encoder.next_capture = now;
  encoder.hold_until = now + kInputHold;
}

bool frame_due(const DisplayEncoder& encoder, Instant now) {
  if (encoder.paused || stream_idle(encoder, now)) return false;
  // A display that has not produced a frame yet is not reported as due here.
  return encoder.last_encode.has_value();
}

// Takes ownership and accepts null. The codec goes before the capture target, and capture_state
// returns to 2 to match the missing target.
void drop_display_encoder(std::unique_ptr<DisplayEncoder> encoder) {
  if (!encoder) return;
  encoder->encoder.reset();  // the image, then the codec
  encoder->capture.reset();
  encoder->capture_state = 2;
  encoder.reset();
}

}  // namespace qb::screen
