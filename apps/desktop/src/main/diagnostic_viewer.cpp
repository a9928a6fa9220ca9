/*
 * Decodes VP8 frames on a detached thread and prints a line when the sampled picture differs from
 * the one before. The thread waits for a single hand-over, takes the first frame from it, then
 * draws the following ones from the hand-over's queue until that yields none. A decoder error ends
 * the loop and goes to the session as ViewerFailed.
 */
#include "main/diagnostic_viewer.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "base/std_streams.h"

namespace qb::main {
namespace {

// The libvpx VP8 decoder, released with the object.
class Vp8Decoder {
 public:
  // A failed init is only remembered here; decode throws on it, inside the try block of
  // run_diagnostic_viewer, so it reaches the session as ViewerFailed.
  Vp8Decoder() { ok_ = vpx_codec_dec_init(&codec_, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK; }
  ~Vp8Decoder() {
    if (ok_) vpx_codec_destroy(&codec_);
  }
  // A copy would destroy the same codec context a second time.
  Vp8Decoder(const Vp8Decoder&) = delete;
  Vp8Decoder& operator=(const Vp8Decoder&) = delete;

  // The picture of one frame; null when the frame shows none. Throws the decoder's error text.
  const vpx_image_t* decode(std::span<const std::uint8_t> frame) {
    if (!ok_) throw std::runtime_error("VP8 decoder init failed");
    if (vpx_codec_decode(&codec_, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 0) != VPX_CODEC_OK) {
      throw std::runtime_error(vpx_codec_error(&codec_));
    }
    vpx_codec_iter_t iter = nullptr;
    // The image belongs to the decoder and is valid only until the next decode call.
    const vpx_image_t* last = nullptr;
    while (const vpx_image_t* image = vpx_codec_get_frame(&codec_, &iter)) last = image;
    return last;
  }

 private:
  vpx_codec_ctx_t codec_{};
  bool ok_ = false;
};

std::uint32_t colour_at(const vpx_image_t& image, unsigned x, unsigned y) {
  const std::uint8_t luma = image.planes[VPX_PLANE_Y][y * image.stride[VPX_PLANE_Y] + x];
  // U and V have half the resolution both ways: the pixel at 5,3 uses the chroma sample at 2,1.
  const std::uint8_t u = image.planes[VPX_PLANE_U][(y / 2) * image.stride[VPX_PLANE_U] + x / 2];
  const std::uint8_t v = image.planes[VPX_PLANE_V][(y / 2) * image.stride[VPX_PLANE_V] + x / 2];
  return i420_colour(luma, u, v);
}

std::string picture_line(const vpx_image_t& image) {
  // A 1280x720 picture is sampled in row 360 at columns 320 and 960.
  const unsigned y = image.d_h / 2;
  char line[96];
  std::snprintf(line, sizeof line, "PICTURE %ux%u 0x%06X 0x%06X\n", image.d_w, image.d_h,
                static_cast<unsigned>(colour_at(image, image.d_w / 4, y)),
                static_cast<unsigned>(colour_at(image, image.d_w * 3 / 4, y)));
  return line;
}

void run_diagnostic_viewer(SessionSender session, ViewerHandoverReceiver handover) {
  auto first = handover.recv_blocking();
  if (!first) return;
  Vp8Decoder decoder;
  std::string shown;
  std::optional<rtc::ReceivedFrame> frame = std::move(first->first_frame);
  try {
    while (frame) {
      if (frame->data) {
        if (const vpx_image_t* image = decoder.decode(*frame->data)) {
          first->counters->decoded_frames.fetch_add(1);
          std::string line = picture_line(*image);
          if (line != shown) write_standard_output(line);
          shown = std::move(line);
        }
      }
      frame = first->frames->recv_blocking();
    }
  } catch (const std::exception& e) {
    session.send_blocking(call::event::ViewerFailed{e.what()});
  }
}

}  // namespace

std::uint32_t i420_colour(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  // Luma 16 is black and 235 white. For y 81, u 90, v 240, c is 75.66; red becomes 254.4, green
  // -0.5 and blue -1.0, which round and clamp to 254, 0 and 0, so the result is 0xFE0000.
  const double c = 1.164 * (y - 16);
  auto channel = [](double value) {
    return static_cast<std::uint32_t>(std::clamp(std::lround(value), 0L, 255L));
  };
  const std::uint32_t r = channel(c + 1.596 * (v - 128));
  const std::uint32_t g = channel(c - 0.813 * (v - 128) - 0.391 * (u - 128));
  const std::uint32_t b = channel(c + 2.018 * (u - 128));
  return r << 16 | g << 8 | b;
}

ViewerHandoverSender spawn_diagnostic_viewer(SessionSender session) {
  auto [tx, rx] = make_queue<ViewerHandover>(std::numeric_limits<std::size_t>::max());
  std::thread(run_diagnostic_viewer, std::move(session), std::move(rx)).detach();
  return std::move(tx);
}

}  // namespace qb::main
