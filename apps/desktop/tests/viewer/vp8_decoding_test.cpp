/*
 * Feeds VP8 frames from a test encoder, intact or damaged, to the viewer's decoding functions and
 * checks the state they leave behind. Most tests pair one encoder with one Decoder, whose state
 * carries the sync flag, the picture and the last timestamp and SSRC from frame to frame. Order
 * matters: an inter frame builds on the frames encoded before it, so a loss or a refused frame
 * means waiting for a key frame. The size and format limits are also tested with hand-built images
 * that go straight to take_decoded_image, past the header check.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <vpx/vpx_image.h>

#include "base/error.h"
#include "viewer/vp8_decoding.h"
#include "viewer/vp8_test_encoder.h"

namespace qb::viewer {
namespace {

using testing::Vp8TestEncoder;
using Bytes = std::vector<std::uint8_t>;

// A decoding state whose "VIDEO" lines are kept, with its own decoded-frame counter.
struct Decoder {
  // Lines are kept exactly as written, including the trailing newline.
  std::vector<std::string> lines;
  std::atomic<std::uint64_t> decoded{0};
  // The callback captures this, so a Decoder has to stay where it was built. The atomic counter
  // already rules out copying and moving.
  DecodingState state = create_decoding_state(std::chrono::steady_clock::now(),
                                              [this](std::string_view line) { lines.emplace_back(line); });

  // Returns how many pictures the frame produced, 1 or 0 in these tests. The bytes are copied into
  // a new shared buffer, so a caller can send the same frame again.
  std::size_t decode(const Bytes& data, bool loss = false, std::uint32_t timestamp = 0, std::uint32_t ssrc = 77) {
    return decode_encoded_frame(state, EncodedFrame{std::make_shared<const Bytes>(data), timestamp, ssrc, loss}, decoded);
  }
  // Pixels are stored row by row without padding: in a 64x48 picture, (63, 47) is index 47 * 64 +
  // 63 = 3071, the last one. A coordinate past the end throws through at().
  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const { return state.picture.at(y * state.width + x); }
};

// Within `slack` of a colour on every channel: the encoder is lossy.
::testing::AssertionResult near_colour(std::uint32_t pixel, std::uint32_t colour, int slack = 6) {
  // Blue, green and red are compared separately. With a slack of 6, 0xF9 still passes for 0xFF and
  // 0xF8 does not.
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>(pixel >> shift & 0xFF), b = static_cast<int>(colour >> shift & 0xFF);
    if (a - b > slack || b - a > slack)
      return ::testing::AssertionFailure() << std::hex << "pixel 0x" << pixel << " is not near 0x" << colour;
  }
  // Pixels are 0x00RRGGBB, so anything in the top byte is an error whatever the colour.
  if (pixel >> 24) return ::testing::AssertionFailure() << "top byte set in 0x" << std::hex << pixel;
  return ::testing::AssertionSuccess();
}

TEST(Vp8DecodingTest, StartsUnsyncedWithTheBackgroundPicture) {
  Decoder d;
  EXPECT_FALSE(d.state.synced);
  EXPECT_FALSE(d.state.have_picture);
  EXPECT_TRUE(d.state.print_size);
  EXPECT_EQ(d.state.width, 320u);
  EXPECT_EQ(d.state.height, 180u);
  // The picture is filled before any frame arrives, so its size matches width and height from the
  // start.
  EXPECT_EQ(d.state.picture, std::vector<std::uint32_t>(320 * 180, kViewerBackground));
}

TEST(Vp8DecodingTest, KeyFrameThenInterFramesDecodeToTheEncodedColours) {
  Vp8TestEncoder encoder(64, 48);
  Decoder d;
  encoder.fill(81, 90, 240);  // BT.601 red
  EXPECT_EQ(d.decode(encoder.encode(true), false, 1000), 1u);
  EXPECT_TRUE(d.state.synced);
  EXPECT_TRUE(d.state.have_picture);
  EXPECT_EQ(d.state.width, 64u);
  EXPECT_EQ(d.state.height, 48u);
  EXPECT_EQ(d.state.picture.size(), 64u * 48);
  EXPECT_EQ(d.state.last_frame_timestamp, 1000u);
  EXPECT_EQ(d.state.last_ssrc, 77u);
  EXPECT_TRUE(near_colour(d.pixel(0, 0), 0xFF0000));
  EXPECT_TRUE(near_colour(d.pixel(63, 47), 0xFF0000));

  encoder.fill(41, 240, 110);  // blue, as an inter frame
  // The change from red to blue arrives through lossy inter frames, hence the wider slack of 24
  // below. The timestamps run from 2000 to 2003, and with the key frame five pictures are counted.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.decode(encoder.encode(false), false, 2000 + i), 1u);
  EXPECT_TRUE(near_colour(d.pixel(32, 24), 0x0000FF, 24));
  EXPECT_EQ(d.state.last_frame_timestamp, 2003u);
  EXPECT_EQ(d.decoded.load(), 5u);
  EXPECT_EQ(d.lines, (std::vector<std::string>{"VIDEO 64x48\n"}));
}

TEST(Vp8DecodingTest, InterFramesBeforeTheFirstKeyFrameAreDropped) {
  Vp8TestEncoder encoder(64, 48);
  const Bytes key = encoder.encode(true);
  encoder.pattern(1);
  // Encoded after the key frame and dependent on it, though the decoder is given this one first.
  const Bytes inter = encoder.encode(false);

  Decoder d;
  EXPECT_EQ(d.decode(inter, false, 5, 9), 0u);
  EXPECT_FALSE(d.state.synced);
  EXPECT_FALSE(d.state.have_picture);
  EXPECT_EQ(d.state.last_ssrc, 9u);  // known, so the loop can ask for a key frame
  EXPECT_EQ(d.decoded.load(), 0u);
  EXPECT_EQ(d.state.picture, std::vector<std::uint32_t>(320 * 180, kViewerBackground));
  EXPECT_EQ(d.decode(key), 1u);
  EXPECT_TRUE(d.state.synced);
  // The same bytes that were refused above now decode, because the key frame has supplied their
  // reference.
  EXPECT_EQ(d.decode(inter), 1u);
  EXPECT_TRUE(d.lines == std::vector<std::string>{"VIDEO 64x48\n"});
}

TEST(Vp8DecodingTest, LossUnsyncsUntilTheNextKeyFrameWhichRecovers) {
  Vp8TestEncoder encoder(64, 48);
  Decoder d;
  ASSERT_EQ(d.decode(encoder.encode(true)), 1u);
  encoder.pattern(1);
  // An inter frame after a loss is dropped although the decoder was synced, and so is the next
  // one that comes without a loss mark: its reference is gone.
  EXPECT_EQ(d.decode(encoder.encode(false), true), 0u);
  EXPECT_FALSE(d.state.synced);
  encoder.pattern(2);
  EXPECT_EQ(d.decode(encoder.encode(false)), 0u);
  EXPECT_FALSE(d.state.synced);
  // A key frame marked lost-before is decoded and resynchronises.
  encoder.pattern(3);
  EXPECT_EQ(d.decode(encoder.encode(true), true, 4242), 1u);
  EXPECT_TRUE(d.state.synced);
  EXPECT_EQ(d.state.last_frame_timestamp, 4242u);
  // The second key frame writes the recovery line because sync had been lost, and the size line is
  // not repeated.
  EXPECT_EQ(d.lines, (std::vector<std::string>{"VIDEO 64x48\n", "VIDEO recovered\n"}));
}

TEST(Vp8DecodingTest, RecoveryIsWrittenAfterADecodeErrorButNotAfterARestore) {
  Vp8TestEncoder encoder(64, 48);
  Decoder d;
  const Bytes key = encoder.encode(true);
  ASSERT_EQ(d.decode(key), 1u);

  // The header passes the gate but the partition is cut off: the decoder refuses it.
  const Bytes truncated(key.begin(), key.begin() + 12);
  // Twelve bytes hold the ten-byte key frame header and two more, enough for the gate but not for
  // the decoder.
  EXPECT_EQ(d.decode(truncated), 0u);
  EXPECT_FALSE(d.state.synced);
  EXPECT_EQ(d.decode(encoder.encode(true)), 1u);
  EXPECT_EQ(d.lines.back(), "VIDEO recovered\n");

  // Minimise or restore: no picture is shown until the next key frame, which is no recovery.
  reset_decoding(d.state);
  EXPECT_FALSE(d.state.synced);
  EXPECT_FALSE(d.state.have_picture);
  EXPECT_EQ(d.state.picture.size(), 64u * 48);  // the pixels stay
  encoder.pattern(4);
  // A reset also drops the decoder's sync, so inter frames are refused until a key frame comes.
  EXPECT_EQ(d.decode(encoder.encode(false)), 0u);
  EXPECT_EQ(d.decode(encoder.encode(true)), 1u);
  // Still two lines: the key frame after a reset adds none.
  EXPECT_EQ(d.lines, (std::vector<std::string>{"VIDEO 64x48\n", "VIDEO recovered\n"}));

  // Unlike a reset, a stall keeps the last picture on show while it waits for a key frame.
  stall_decoding(d.state);
  EXPECT_FALSE(d.state.synced);
  EXPECT_TRUE(d.state.have_picture);
  EXPECT_EQ(d.decode(encoder.encode(true)), 1u);
  EXPECT_EQ(d.lines.back(), "VIDEO recovered\n");
}

TEST(Vp8DecodingTest, MalformedFramesAreDroppedAndLeaveTheDecoderUnsynced) {
  Vp8TestEncoder encoder(64, 48);
  const Bytes key = encoder.encode(true);
  // Works on a copy with one byte changed, so each row starts from the same good key frame.
  const auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = key;
    b[at] = value;
    return b;
  };
  // Bytes 3 to 5 are the start code, 6 and 7 the width, 8 and 9 the height, low byte first. The
  // size takes 14 bits and the top two are scale bits: 0x01 0x10 is 0x1001, or 4097, and a height
  // of 0x00 0xC0 is still 0.
  struct Case {
    const char* what;
    Bytes frame;
  } cases[] = {
      {"empty", {}},
      {"key frame of 9 bytes", Bytes(key.begin(), key.begin() + 9)},
      {"start code byte 3", with(3, 0x9C)},
      {"start code byte 4", with(4, 0x00)},
      {"start code byte 5", with(5, 0x2B)},
      {"width 0", [&] { Bytes b = with(6, 0); b[7] = 0; return b; }()},
      {"height 0 with scale bits", [&] { Bytes b = with(8, 0); b[9] = 0xC0; return b; }()},
      {"width 4097", [&] { Bytes b = with(6, 0x01); b[7] = 0x10; return b; }()},
      {"height 16383", [&] { Bytes b = with(8, 0xFF); b[9] = 0x3F; return b; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoder d;
    // The good key frame comes first, so the lost sync can only be due to the malformed frame and
    // the counter must stay at 1.
    ASSERT_EQ(d.decode(key), 1u);
    EXPECT_EQ(d.decode(c.frame), 0u);
    EXPECT_FALSE(d.state.synced);
    EXPECT_EQ(d.decoded.load(), 1u);
  }
}

TEST(Vp8DecodingTest, ShortInterFrameIsDroppedWithoutChangingSync) {
  Vp8TestEncoder encoder(64, 48);
  Decoder d;
  ASSERT_EQ(d.decode(encoder.encode(true)), 1u);
  // A set low bit in the first byte marks an inter frame. Too short to decode, it is dropped
  // before it can disturb the decoder, so the next inter frame still finds its reference.
  EXPECT_EQ(d.decode(Bytes{0x01, 0x00}), 0u);
  EXPECT_TRUE(d.state.synced);
  encoder.pattern(1);
  EXPECT_EQ(d.decode(encoder.encode(false)), 1u);

  Decoder cold;
  EXPECT_EQ(cold.decode(Bytes{0x01, 0x00}), 0u);
  EXPECT_FALSE(cold.state.synced);
}

// The gate reads only the header, so ten bytes are enough to pass. Each side may run from 1 to
// 4096: 0x40 0x01 is 0x0140, or 320, and 0x40 0x41 gives 320 again once the scale bits are masked
// off.
TEST(Vp8DecodingTest, KeyFrameHeaderGate) {
  struct Case {
    Bytes header;
    bool accepted;
  } cases[] = {
      {{0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xF0, 0x00}, true},   // 320 x 240
      {{0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x40, 0x41, 0xF0, 0xC0}, true},   // scale bits ignored
      {{0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x00, 0x10, 0x00, 0x10}, true},   // 4096 x 4096
      {{0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x01, 0x00, 0x01, 0x00}, true},   // 1 x 1
      {{0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x01, 0x10, 0x00, 0x10}, false},  // 4097 wide
      {{0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x00, 0x10, 0x01, 0x10}, false},  // 4097 high
      {{0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x00, 0xC0, 0x01, 0x00}, false},  // width 0 under scale bits
      {{0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xF0}, false},        // 9 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(keyframe_header_acceptable(c.header), c.accepted) << ::testing::PrintToString(c.header);
}

TEST(Vp8DecodingTest, KeyFrameWithScaleBitsDecodes) {
  Vp8TestEncoder encoder(64, 48);
  Bytes key = encoder.encode(true);
  // Sets a scale bit on each side. The picture must keep its coded 64x48, as the scale is only a
  // hint for display.
  key[7] |= 0x40;
  key[9] |= 0x80;
  Decoder d;
  EXPECT_EQ(d.decode(key), 1u);
  EXPECT_EQ(d.state.width, 64u);
  EXPECT_EQ(d.state.height, 48u);
}

TEST(Vp8DecodingTest, SizeLineOnlyForTheFirstPictureOfTheStream) {
  Vp8TestEncoder large(96, 64);
  Vp8TestEncoder small(32, 16);
  Decoder d;
  ASSERT_EQ(d.decode(large.encode(true)), 1u);
  ASSERT_EQ(d.decode(small.encode(true)), 1u);
  EXPECT_EQ(d.state.width, 32u);
  EXPECT_EQ(d.state.height, 16u);
  // The picture follows each key frame's size, down and up again, although only the first size is
  // written out.
  EXPECT_EQ(d.state.picture.size(), 32u * 16);
  ASSERT_EQ(d.decode(large.encode(true)), 1u);
  EXPECT_EQ(d.state.picture.size(), 96u * 64);
  EXPECT_EQ(d.lines, (std::vector<std::string>{"VIDEO 96x64\n"}));
}

// 1080 is not a multiple of VP8's 16-pixel blocks, so this also checks that the real height is
// reported and not the padded one.
TEST(Vp8DecodingTest, FullHdStreamPrintsItsSize) {
  Vp8TestEncoder encoder(1920, 1080);
  encoder.pattern(0);
  Decoder d;
  ASSERT_EQ(d.decode(encoder.encode(true)), 1u);
  EXPECT_EQ(d.lines, (std::vector<std::string>{"VIDEO 1920x1080\n"}));
}

TEST(Vp8DecodingTest, PicturesUpTo4096AreDecodedAndWiderKeyFramesGated) {
  // The limit holds for each side by itself, and 4096 is still allowed.
  for (auto [w, h] : {std::pair{4096u, 32u}, std::pair{32u, 4096u}}) {
    Vp8TestEncoder encoder(w, h, 8000);
    encoder.fill(235, 128, 128);
    Decoder d;
    ASSERT_EQ(d.decode(encoder.encode(true)), 1u);
    EXPECT_EQ(d.state.width, w);
    EXPECT_EQ(d.state.height, h);
    // The last pixel is read because a wrong stride or row count would show there first.
    EXPECT_TRUE(near_colour(d.pixel(w - 1, h - 1), 0xFFFFFF));
  }
  // The gate stops a 4097-pixel key frame before the decoder sees it.
  Vp8TestEncoder wide(4097, 16, 8000);
  Decoder d;
  EXPECT_EQ(d.decode(wide.encode(true)), 0u);
  EXPECT_FALSE(d.state.synced);
  // Refused at the header, the frame does not even get a size line.
  EXPECT_TRUE(d.lines.empty());
}

// An image straight from libvpx's allocator, the way the decoder hands them out.
struct Image {
  vpx_image_t image{};
  Image(vpx_img_fmt_t format, std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    // Throws because a constructor cannot report failure otherwise. The destructor does not run
    // then, and nothing was allocated.
    if (!vpx_img_alloc(&image, format, w, h, 32)) throw std::runtime_error("vpx_img_alloc");
    // I420 halves the chroma planes and rounds up, so 4097 pixels need 2049 samples; I444 keeps
    // them at full size.
    const std::uint32_t cw = format == VPX_IMG_FMT_I420 ? (w + 1) / 2 : w;
    const std::uint32_t ch = format == VPX_IMG_FMT_I420 ? (h + 1) / 2 : h;
    // Rows are filled one at a time because the stride can be larger than the width.
    for (std::uint32_t r = 0; r < h; ++r) std::fill_n(image.planes[VPX_PLANE_Y] + r * image.stride[VPX_PLANE_Y], w, y);
    for (std::uint32_t r = 0; r < ch; ++r) {
      std::fill_n(image.planes[VPX_PLANE_U] + r * image.stride[VPX_PLANE_U], cw, u);
      std::fill_n(image.planes[VPX_PLANE_V] + r * image.stride[VPX_PLANE_V], cw, v);
    }
  }
  ~Image() { vpx_img_free(&image); }
};

TEST(Vp8DecodingTest, ImagesAbove4096OrNotI420EndTheViewer) {
  {
    Decoder d;
    Image image(VPX_IMG_FMT_I420, 4096, 4096, 235, 128, 128);
    // Passed by reference: the call sets it once the image is accepted.
    bool was_synced = false;
    take_decoded_image(d.state, image.image, 31, was_synced, d.decoded);
    EXPECT_TRUE(was_synced);
    EXPECT_EQ(d.state.picture.size(), 4096u * 4096);
    // Compared exactly, since no lossy encoder was involved.
    EXPECT_EQ(d.pixel(4095, 4095), 0x00FFFFFFu);
    EXPECT_EQ(d.state.last_frame_timestamp, 31u);
  }
  for (auto [w, h] : {std::pair{4097u, 16u}, std::pair{16u, 4097u}}) {
    Decoder d;
    Image image(VPX_IMG_FMT_I420, w, h, 16, 128, 128);
    bool was_synced = false;
    try {
      take_decoded_image(d.state, image.image, 1, was_synced, d.decoded);
      ADD_FAILURE() << "no error for " << w << "x" << h;
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), "영상 해상도 초과");
    }
    // The size line is written before the size is refused, so the output still tells which size
    // ended the viewer. The state keeps its starting picture.
    EXPECT_EQ(d.lines, (std::vector<std::string>{"VIDEO " + std::to_string(w) + "x" + std::to_string(h) + "\n"}));
    EXPECT_FALSE(d.state.have_picture);
    EXPECT_EQ(d.state.width, 320u);
  }
  {
    Decoder d;
    Image image(VPX_IMG_FMT_I444, 16, 16, 16, 128, 128);
    bool was_synced = false;
    try {
      take_decoded_image(d.state, image.image, 1, was_synced, d.decoded);
      ADD_FAILURE() << "no error for I444";
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), "vpx_codec_get_frame: unsupported image format");
    }
    EXPECT_EQ(d.decoded.load(), 0u);
  }
}

TEST(Vp8DecodingTest, CorruptedFramesNeverEndTheViewer) {
  // Real frames with bytes flipped, cut short or lengthened, in stream order: each is decoded or
  // dropped, nothing throws, and the picture always matches its size.
  Vp8TestEncoder encoder(96, 64);
  std::vector<Bytes> stream;
  // Every eighth frame is a key frame, three in 24, so a decoder that lost sync can recover within
  // a round.
  for (std::uint32_t i = 0; i < 24; ++i) {
    encoder.pattern(i);
    stream.push_back(encoder.encode(i % 8 == 0));
  }
  // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  Decoder d;
  std::size_t pictures = 0;
  for (int round = 0; round < 40; ++round) {
    // The frame is taken by value, so the damage does not build up in the stream over the 40
    // rounds.
    for (Bytes frame : stream) {
      switch (random() % 4) {
        case 0: break;
        case 1:
          for (int flips = 1 + random() % 4; flips > 0; --flips) frame[random() % frame.size()] ^= 1u << (random() % 8);
          break;
        // The new length is always shorter than the old one and may be 0, which covers empty
        // frames too.
        case 2: frame.resize(random() % frame.size()); break;
        case 3: frame.insert(frame.end(), random() % 64, static_cast<std::uint8_t>(random())); break;
      }
      ASSERT_NO_THROW(pictures += d.decode(frame, random() % 16 == 0));
      // Checked after every frame, dropped ones included, because drawing relies on the pixel
      // count matching the size.
      ASSERT_EQ(d.state.picture.size(), std::size_t{d.state.width} * d.state.height);
      ASSERT_LE(d.state.width, kMaxPictureSide);
      ASSERT_LE(d.state.height, kMaxPictureSide);
    }
  }
  // Guards against passing only because everything was dropped.
  EXPECT_GT(pictures, 0u);
  EXPECT_EQ(d.decoded.load(), pictures);
}

TEST(Vp8DecodingTest, DroppedFramesOnlyKeepTheirSsrc) {
  Vp8TestEncoder encoder(64, 48);
  Decoder d;
  const auto frame = std::make_shared<const Bytes>(encoder.encode(true));
  drop_encoded_frame(d.state, EncodedFrame{frame, 5, 1234, false});
  EXPECT_EQ(d.state.last_ssrc, 1234u);
  EXPECT_FALSE(d.state.have_picture);
  EXPECT_EQ(d.decoded.load(), 0u);
  // The temporary EncodedFrame is gone by now, so a count of 1 shows that the state kept no
  // reference to the buffer. The same must hold after decoding.
  EXPECT_EQ(frame.use_count(), 1);  // released

  decode_encoded_frame(d.state, EncodedFrame{frame, 6, 1234, false}, d.decoded);
  EXPECT_EQ(frame.use_count(), 1);
}

}  // namespace
}  // namespace qb::viewer
