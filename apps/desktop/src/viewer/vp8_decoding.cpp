/*
 * Decodes VP8 frames into a 32-bit picture behind a gate that lets delta frames through only while
 * the decoder is in step with the stream. A state is created once and then fed frame by frame
 * through decode_encoded_frame, which passes each image from libvpx to take_decoded_image. Loss, a
 * bad frame, a reset or a stall closes the gate, and a key frame that yields a picture opens it
 * again.
 */
#include "viewer/vp8_decoding.h"

#include <string>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "base/error.h"
#include "base/std_streams.h"
#include "viewer/i420_to_rgb.h"

namespace qb::viewer {

// Only what libvpx 1.12 offers: its decoder ABI is 12.
static_assert(VPX_DECODER_ABI_VERSION == 12);

struct Vp8Decoder {
  vpx_codec_ctx_t context{};
};

// The context must be destroyed before the memory that holds it is freed.
void Vp8DecoderDeleter::operator()(Vp8Decoder* decoder) const {
  vpx_codec_destroy(&decoder->context);
  delete decoder;
}

DecodingState create_decoding_state(Instant now, LineWriter write_line) {
  auto decoder = std::make_unique<Vp8Decoder>();
  const vpx_codec_err_t code =
      vpx_codec_dec_init_ver(&decoder->context, vpx_codec_vp8_dx(), nullptr, 0, VPX_DECODER_ABI_VERSION);
  if (code != VPX_CODEC_OK) throw Error("vpx_codec_dec_init_ver", vpx_codec_err_to_string(code));
  DecodingState state;
  // Ownership moves to the deleter that calls vpx_codec_destroy only after initialisation
  // succeeded; on failure the plain unique_ptr just frees the memory.
  state.decoder.reset(decoder.release());
  state.picture.assign(std::size_t{320} * 180, kViewerBackground);
  state.last_picture_at = now;
  state.write_line = std::move(write_line);
  return state;
}

DecodingState create_decoding_state(Instant now) {
  return create_decoding_state(now, [](std::string_view line) { write_standard_output(line); });
}

bool keyframe_header_acceptable(std::span<const std::uint8_t> data) {
  if (data.size() < 10 || data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return false;
  const auto side_ok = [](std::uint32_t low, std::uint32_t high) {
    // The low byte and six bits of the high byte form the side: 0x80 and 0x07 give 128 + 7 * 256 =
    // 1920.
    const std::uint32_t value = low + (high & 0x3F) * 256;
    // Subtracting 1 under the mask rejects zero with the same comparison: 0 becomes 65535 and
    // fails, 4096 becomes 4095 and passes.
    return ((value - 1) & 0xFFFF) <= kMaxPictureSide - 1;
  };
  return side_ok(data[6], data[7]) && side_ok(data[8], data[9]);
}

void take_decoded_image(DecodingState& state, const vpx_image_t& image, std::uint32_t timestamp, bool& was_synced,
                        std::atomic<std::uint64_t>& decoded_frames) {
  if (image.fmt != VPX_IMG_FMT_I420) throw Error("vpx_codec_get_frame", "unsupported image format");
  // Written only if a picture was shown earlier, so the first picture of a stream does not count
  // as a recovery.
  if (!was_synced && state.have_picture) state.write_line("VIDEO recovered\n");
  decoded_frames.fetch_add(1);
  state.last_picture_at = std::chrono::steady_clock::now();
  const std::uint32_t w = image.d_w;
  const std::uint32_t h = image.d_h;
  if (state.print_size) {
    state.write_line("VIDEO " + std::to_string(w) + "x" + std::to_string(h) + "\n");
    state.print_size = false;
  }
  // Checked after the size line is written, so an oversized picture's dimensions are still printed
  // before the throw.
  if (w > kMaxPictureSide || h > kMaxPictureSide) throw Error("영상 해상도 초과");
  state.picture.resize(std::size_t{w} * h);
  const I420Planes planes{image.planes[VPX_PLANE_Y], image.planes[VPX_PLANE_U], image.planes[VPX_PLANE_V],
                          image.stride[VPX_PLANE_Y], image.stride[VPX_PLANE_U], image.stride[VPX_PLANE_V],
                          w,                         h};
  convert_i420_to_rgb(planes, state.picture.data());
  state.width = w;
  state.height = h;
  state.have_picture = true;
  state.last_frame_timestamp = timestamp;
  was_synced = true;
}

std::size_t decode_encoded_frame(DecodingState& state, EncodedFrame frame, std::atomic<std::uint64_t>& decoded_frames) {
  const EncodedFrame held = std::move(frame);  // released on every way out
  state.last_ssrc = held.ssrc;
  const bool synced_now = held.loss ? false : state.synced;
  const std::span<const std::uint8_t> data =
      held.data ? std::span<const std::uint8_t>(*held.data) : std::span<const std::uint8_t>();
  if (data.empty()) {
    state.synced = false;
    return 0;
  }
  bool was_synced = false;
  // In VP8 a cleared lowest bit in the first byte marks a key frame.
  if ((data[0] & 1) == 0) {
    if (!keyframe_header_acceptable(data)) {
      state.synced = false;
      return 0;
    }
    was_synced = synced_now;
  } else {
    // A delta frame builds on earlier ones and is useless out of step. One that is merely too
    // short leaves the gate as it was.
    if (data.size() < 3 || !synced_now) {
      state.synced = synced_now;
      return 0;
    }
    was_synced = true;
  }
  vpx_codec_ctx_t& context = state.decoder->context;
  if (vpx_codec_decode(&context, data.data(), static_cast<unsigned int>(data.size()), nullptr, 0) != VPX_CODEC_OK) {
    state.synced = false;
    return 0;
  }
  std::size_t pictures = 0;
  vpx_codec_iter_t iterator = nullptr;
  while (const vpx_image_t* image = vpx_codec_get_frame(&context, &iterator)) {
    take_decoded_image(state, *image, held.timestamp, was_synced, decoded_frames);
    ++pictures;
  }
  // A key frame decoded out of step opens the gate only if it gave a picture; a delta frame
  // without one keeps it open.
  state.synced = was_synced;
  return pictures;
}

void drop_encoded_frame(DecodingState& state, EncodedFrame frame) {
  state.last_ssrc = frame.ssrc;
}

void reset_decoding(DecodingState& state) {
  state.synced = false;
  // Clearing this also suppresses the "VIDEO recovered" line for the next key frame, whereas
  // stall_decoding keeps the flag and so lets it appear.
  state.have_picture = false;
}

void stall_decoding(DecodingState& state) {
  state.synced = false;
}

}  // namespace qb::viewer
