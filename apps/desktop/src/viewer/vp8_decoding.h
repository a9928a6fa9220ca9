// The viewer's decoding state: the VP8 decoder, the 32-bit picture of the host's screen and the
// key-frame gate that decides which frames can be decoded at all. One state per video stream,
// used only on the viewer thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <vpx/vpx_image.h>

namespace qb::viewer {

using Instant = std::chrono::steady_clock::time_point;

// The viewer's background colour, also the picture before the first frame.
inline constexpr std::uint32_t kViewerBackground = 0x0017232D;
// The largest picture side the viewer converts, in either direction.
inline constexpr std::uint32_t kMaxPictureSide = 4096;

// One complete VP8 frame as the track reader reassembled it from RTP.
struct EncodedFrame {
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  std::uint32_t timestamp = 0;  // RTP, 90 kHz
  std::uint32_t ssrc = 0;       // 0 while unknown
  bool loss = false;            // frames were lost before this one
};

// The libvpx decoder context; its deleter calls vpx_codec_destroy.
struct Vp8Decoder;
struct Vp8DecoderDeleter {
  void operator()(Vp8Decoder* decoder) const;
};
using Vp8DecoderPtr = std::unique_ptr<Vp8Decoder, Vp8DecoderDeleter>;

// Where the "VIDEO ..." lines go: standard output in the program, a capture in tests.
using LineWriter = std::function<void(std::string_view)>;

struct DecodingState {
  Vp8DecoderPtr decoder;
  std::vector<std::uint32_t> picture;  // 0x00RRGGBB, width x height, rows top to bottom
  std::uint32_t width = 320;
  std::uint32_t height = 180;
  bool synced = false;        // a key frame was decoded since the last loss
  bool have_picture = false;  // a picture was converted since the start or the last reset
  bool print_size = true;     // the next picture's size is printed (once per stream)
  std::uint32_t last_frame_timestamp = 0;
  std::uint32_t last_ssrc = 0;
  Instant last_picture_at{};
  LineWriter write_line;
};

// A new state: the VP8 decoder and a 320 x 180 picture of the background colour. Throws Error
// "vpx_codec_dec_init_ver" over libvpx's text for the failure.
DecodingState create_decoding_state(Instant now, LineWriter write_line);
// The same, writing its lines to standard output.
DecodingState create_decoding_state(Instant now);

// Whether a key frame's header may go to the decoder: at least 10 bytes, the start code
// 9D 01 2A at bytes 3..5, and a 14-bit width and height each in 1..4096 (scale bits ignored).
bool keyframe_header_acceptable(std::span<const std::uint8_t> data);

// The decode step: gates, decodes and converts one frame, which is released in every case.
// Returns the number of pictures converted. Malformed and undecodable frames only leave the
// state unsynced; an image that is not 8-bit I420 (Error "vpx_codec_get_frame" over
// "unsupported image format") or larger than 4096 in either direction (Error "영상 해상도 초과")
// is thrown and ends the viewer.
std::size_t decode_encoded_frame(DecodingState& state, EncodedFrame frame, std::atomic<std::uint64_t>& decoded_frames);

// One image the decoder produced for the frame with `timestamp`: the checks, the "VIDEO" lines,
// the conversion into `picture`. `was_synced` is the gate's verdict on the frame, set once a
// picture was taken. Throws as decode_encoded_frame does.
void take_decoded_image(DecodingState& state, const vpx_image_t& image, std::uint32_t timestamp, bool& was_synced,
                        std::atomic<std::uint64_t>& decoded_frames);

// A frame that arrives while the window is minimised: only its SSRC is kept.
void drop_encoded_frame(DecodingState& state, EncodedFrame frame);

// Every minimise and restore: wait for a key frame and show nothing until then (the pixels stay).
void reset_decoding(DecodingState& state);

// No picture for too long: wait for a key frame.
void stall_decoding(DecodingState& state);

}  // namespace qb::viewer
