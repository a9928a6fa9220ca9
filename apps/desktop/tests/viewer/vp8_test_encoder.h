// libvpx's own VP8 encoder, for tests and benchmarks that need real frames of a chosen size and
// content: keyframes only when asked, every picture given as I420 planes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

namespace qb::viewer::testing {

// Wraps one libvpx VP8 encoder context and one I420 image that is reused for each frame. Callers
// paint the image with fill or pattern, then encode compresses whatever the planes hold at that
// moment and returns the bytes. Picture, codec state and timestamp persist between calls, so an
// inter frame builds on the frames encoded before it and the results must be decoded in order. A
// libvpx error code becomes a std::runtime_error.
class Vp8TestEncoder {
 public:
  Vp8TestEncoder(std::uint32_t width, std::uint32_t height, std::uint32_t kbps = 4000) : width_(width), height_(height) {
    vpx_codec_enc_cfg_t config{};
    check(vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0), "config");
    config.g_w = width;
    config.g_h = height;
    // Timestamps count in 1/90000 s, so the 3000 ticks per frame in encode stand for 1/30 s.
    config.g_timebase = {1, 90000};
    // Without lookahead, a picture's packet is ready right after its own encode call, which encode
    // relies on.
    config.g_lag_in_frames = 0;
    config.g_threads = 1;
    config.rc_target_bitrate = kbps;
    config.rc_end_usage = VPX_CBR;
    // The encoder places no keyframes by itself after the first frame, so later ones come from the
    // force flag in encode.
    config.kf_mode = VPX_KF_DISABLED;
    check(vpx_codec_enc_init(&codec_, vpx_codec_vp8_cx(), &config, 0), "init");
    check(vpx_codec_control(&codec_, VP8E_SET_CPUUSED, 16), "cpu-used");
    if (!vpx_img_alloc(&image_, VPX_IMG_FMT_I420, width, height, 16)) throw std::runtime_error("vpx_img_alloc");
    // Gives the planes defined content before the first encode. pattern writes luma alone, so its
    // pictures keep this neutral chroma unless fill changes it.
    fill(16, 128, 128);
  }
  ~Vp8TestEncoder() {
    vpx_img_free(&image_);
    vpx_codec_destroy(&codec_);
  }
  Vp8TestEncoder(const Vp8TestEncoder&) = delete;
  Vp8TestEncoder& operator=(const Vp8TestEncoder&) = delete;

  // The whole picture in one colour.
  void fill(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    for (std::uint32_t r = 0; r < height_; ++r)
      for (std::uint32_t c = 0; c < width_; ++c) image_.planes[VPX_PLANE_Y][r * image_.stride[VPX_PLANE_Y] + c] = y;
    // Chroma is subsampled by two and rounded up, so an odd size keeps its last column and row: 5
    // luma columns need 3 chroma columns.
    for (std::uint32_t r = 0; r < (height_ + 1) / 2; ++r)
      for (std::uint32_t c = 0; c < (width_ + 1) / 2; ++c) {
        image_.planes[VPX_PLANE_U][r * image_.stride[VPX_PLANE_U] + c] = u;
        image_.planes[VPX_PLANE_V][r * image_.stride[VPX_PLANE_V] + c] = v;
      }
  }

  // A moving luma pattern (a desktop being edited), so that inter frames carry real changes.
  void pattern(std::uint32_t step) {
    // Squares of 32 pixels move 8 pixels left per step: the top left pixel is 40 at step 0 and 200
    // at step 4, where (0 + 32) / 32 is odd. Step 8 repeats step 0.
    for (std::uint32_t r = 0; r < height_; ++r)
      for (std::uint32_t c = 0; c < width_; ++c)
        image_.planes[VPX_PLANE_Y][r * image_.stride[VPX_PLANE_Y] + c] =
            static_cast<std::uint8_t>(((c + step * 8) / 32 + r / 32) % 2 ? 200 : 40);
  }

  // One encoded frame of the current picture.
  std::vector<std::uint8_t> encode(bool keyframe) {
    check(vpx_codec_encode(&codec_, &image_, pts_, 3000, keyframe ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME), "encode");
    pts_ += 3000;
    std::vector<std::uint8_t> frame;
    vpx_codec_iter_t iterator = nullptr;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec_, &iterator)) {
      if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      const auto* bytes = static_cast<const std::uint8_t*>(packet->data.frame.buf);
      // Copied because the packet's buffer belongs to the codec and may be reused by the next
      // encode.
      frame.insert(frame.end(), bytes, bytes + packet->data.frame.sz);
    }
    if (frame.empty()) throw std::runtime_error("the encoder made no frame");
    return frame;
  }

 private:
  static void check(vpx_codec_err_t code, const char* what) {
    if (code != VPX_CODEC_OK) throw std::runtime_error(std::string("libvpx ") + what + ": " + vpx_codec_err_to_string(code));
  }

  std::uint32_t width_;
  std::uint32_t height_;
  vpx_codec_ctx_t codec_{};
  vpx_image_t image_{};
  vpx_codec_pts_t pts_ = 0;
};

}  // namespace qb::viewer::testing
