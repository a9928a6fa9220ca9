#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "base/error.h"
#include "screen/tile_convert.h"
#include "tile_convert_cases.h"

namespace qb::screen {
namespace {

using test::Implementation;
using test::Picture;

constexpr std::uint8_t kUntouched = 0;  // no conversion ever writes 0 (Y >= 16, U and V >= 16)

void poison(Picture& picture) {
  for (auto* plane : {&picture.y, &picture.u, &picture.v}) std::fill(plane->begin(), plane->end(), kUntouched);
}

// The whole of `frame` converted from scratch: what the planes must hold after every call.
Picture converted(const Implementation& impl, const std::vector<std::uint32_t>& frame, std::uint64_t width) {
  Picture picture(width, frame.size() / width);
  picture.first(impl.convert, frame);
  return picture;
}

// The planes of `actual` equal `expected` inside the rectangle (in pixels) and are untouched
// outside it.
void expect_written_only(const Picture& actual, const Picture& expected, std::uint64_t x0, std::uint64_t y0,
                         std::uint64_t x1, std::uint64_t y1) {
  const std::uint64_t width = actual.width, half = width / 2;
  for (std::uint64_t r = 0; r < actual.height; ++r) {
    for (std::uint64_t c = 0; c < width; ++c) {
      const bool inside = r >= y0 && r < y1 && c >= x0 && c < x1;
      const std::uint64_t i = r * width + c;
      ASSERT_EQ(actual.y[i], inside ? expected.y[i] : kUntouched) << "Y at " << c << "," << r;
      if (r % 2 == 0 && c % 2 == 0) {
        const std::uint64_t j = r / 2 * half + c / 2;
        ASSERT_EQ(actual.u[j], inside ? expected.u[j] : kUntouched) << "U at " << c << "," << r;
        ASSERT_EQ(actual.v[j], inside ? expected.v[j] : kUntouched) << "V at " << c << "," << r;
      }
    }
  }
}

class TileConvertTest : public ::testing::TestWithParam<Implementation> {};

std::uint32_t bgrx(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return (r << 16) | (g << 8) | b; }

TEST_P(TileConvertTest, SolidColoursGiveTheirBt601Values) {
  struct Case {
    const char* name;
    std::uint32_t pixel;
    std::uint8_t y, u, v;
  } cases[] = {{"white", bgrx(255, 255, 255), 235, 128, 128}, {"black", bgrx(0, 0, 0), 16, 128, 128},
               {"red", bgrx(255, 0, 0), 82, 90, 240},          {"green", bgrx(0, 255, 0), 144, 54, 34},
               {"blue", bgrx(0, 0, 255), 41, 240, 110},        {"white, X set", 0xFFFFFFFFu, 235, 128, 128}};
  // 2x2 runs the plain tail only; 66x18 also whole vector blocks, an overlapping block and a
  // short last stripe.
  for (const auto& [width, height] : {std::pair<std::uint64_t, std::uint64_t>{2, 2}, {66, 18}, {64, 16}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " " << width << "x" << height);
      Picture picture(width, height);
      EXPECT_EQ(picture.first(GetParam().convert, std::vector<std::uint32_t>(width * height, c.pixel)), width * height);
      EXPECT_EQ(picture.y, std::vector<std::uint8_t>(width * height, c.y));
      EXPECT_EQ(picture.u, std::vector<std::uint8_t>(width * height / 4, c.u));
      EXPECT_EQ(picture.v, std::vector<std::uint8_t>(width * height / 4, c.v));
    }
  }
}

TEST_P(TileConvertTest, OneWhiteAndThreeBlackPixelsAverageToGrey) {
  Picture picture(2, 2);
  picture.first(GetParam().convert, {bgrx(255, 255, 255), 0, 0, 0});
  EXPECT_EQ(picture.y, (std::vector<std::uint8_t>{235, 16, 16, 16}));
  EXPECT_EQ(picture.u, std::vector<std::uint8_t>{128});
  EXPECT_EQ(picture.v, std::vector<std::uint8_t>{128});
}

TEST_P(TileConvertTest, FirstCallCountsAndConvertsEveryStripe) {
  std::mt19937 random(1);
  const auto frame = test::random_frame(random, 130, 34);
  Picture picture(130, 34);
  poison(picture);
  EXPECT_EQ(picture.first(GetParam().convert, frame), 130u * 34);
  expect_written_only(picture, converted({"scalar", convert_changed_tiles_scalar}, frame, 130), 0, 0, 130, 34);
}

TEST_P(TileConvertTest, UnchangedFrameReturnsZeroAndWritesNothing) {
  std::mt19937 random(2);
  const auto frame = test::random_frame(random, 1366, 770);
  Picture picture(1366, 770);
  picture.first(GetParam().convert, frame);
  poison(picture);
  EXPECT_EQ(picture.next(GetParam().convert, frame), 0u);
  expect_written_only(picture, picture, 0, 0, 0, 0);
  EXPECT_EQ(picture.previous, frame);
}

// One changed pixel recomputes its tile, all of it and nothing else: 64x16, less for the last
// tile of a row (1366 = 21 * 64 + 22) or the last stripe (770 = 48 * 16 + 2).
TEST_P(TileConvertTest, OneChangedPixelRecomputesExactlyItsTile) {
  struct Case {
    std::uint64_t width, height, x, y;
    std::uint64_t tile_x, tile_y, tile_width, tile_height;
  } cases[] = {
      {1366, 770, 0, 0, 0, 0, 64, 16},           // first tile, top row
      {1366, 770, 700, 15, 640, 0, 64, 16},      // bottom row of a stripe
      {1366, 770, 129, 16, 128, 16, 64, 16},     // top row of the second stripe, odd column
      {1366, 770, 1365, 0, 1344, 0, 22, 16},     // the 22nd tile is 22 wide
      {1366, 770, 1343, 33, 1280, 32, 64, 16},   // the 21st is whole
      {1366, 770, 1365, 769, 1344, 768, 22, 2},  // the 49th stripe is 2 high
      {1366, 770, 5, 768, 0, 768, 64, 2},
      {4226, 34, 4100, 20, 4096, 16, 64, 16},    // beyond 64 tiles in a row
      {4226, 34, 4225, 33, 4224, 32, 2, 2},
      {66, 18, 64, 17, 64, 16, 2, 2},
      {2, 2, 1, 1, 0, 0, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pixel " << c.x << "," << c.y);
    std::mt19937 random(3);
    auto frame = test::random_frame(random, c.width, c.height);
    Picture picture(c.width, c.height);
    picture.first(GetParam().convert, frame);
    frame[c.y * c.width + c.x] ^= 0x00010000;
    poison(picture);
    EXPECT_EQ(picture.next(GetParam().convert, frame), c.tile_width * c.tile_height);
    expect_written_only(picture, converted(GetParam(), frame, c.width), c.tile_x, c.tile_y, c.tile_x + c.tile_width,
                        c.tile_y + c.tile_height);
    EXPECT_EQ(picture.previous, frame);
  }
}

// Changing the top row of every tile takes the one-pass path for the stripe; any other row of
// every tile goes tile by tile; both count the stripe and leave the same planes.
TEST_P(TileConvertTest, StripeOfChangedTilesCountsWhole) {
  constexpr std::uint64_t kWidth = 1366, kHeight = 770;
  struct Case {
    const char* name;
    std::uint64_t stripe_top, row;  // row within the stripe
    std::uint64_t tiles;            // changed tiles from the left
    std::uint64_t expected;
  } cases[] = {{"top row of every tile", 32, 0, 22, kWidth * 16},
               {"row 7 of every tile", 32, 7, 22, kWidth * 16},
               {"top row of all but the last tile", 32, 0, 21, (kWidth - 22) * 16},
               {"top row of every tile of the last stripe", 768, 0, 22, kWidth * 2},
               {"lower row of every tile of the last stripe", 768, 1, 22, kWidth * 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(4);
    auto frame = test::random_frame(random, kWidth, kHeight);
    Picture picture(kWidth, kHeight);
    picture.first(GetParam().convert, frame);
    for (std::uint64_t tile = 0; tile < c.tiles; ++tile) frame[(c.stripe_top + c.row) * kWidth + tile * 64] ^= 0xFF;
    poison(picture);
    EXPECT_EQ(picture.next(GetParam().convert, frame), c.expected);
    const std::uint64_t stripe_height = std::min<std::uint64_t>(16, kHeight - c.stripe_top);
    expect_written_only(picture, converted(GetParam(), frame, kWidth), 0, c.stripe_top, c.expected / stripe_height,
                        c.stripe_top + stripe_height);
    EXPECT_EQ(picture.previous, frame);
  }
}

TEST_P(TileConvertTest, SourceModeCopiesOnlyTheChangedTile) {
  constexpr std::uint64_t kWidth = 200, kHeight = 40;
  std::mt19937 random(5);
  auto frame = test::random_frame(random, kWidth, kHeight);
  Picture picture(kWidth, kHeight);
  picture.first(GetParam().convert, frame);
  const Picture before = picture;

  // The source's latest frame differs in the tile at (128, 16), 64 x 16; its planes hold noise
  // that no conversion would give, so copied bytes are told from computed ones.
  frame[20 * kWidth + 150] ^= 0x0000FF00;
  Picture source(kWidth, kHeight);
  for (auto* plane : {&source.y, &source.u, &source.v}) {
    for (auto& byte : *plane) byte = static_cast<std::uint8_t>(random());
  }
  const I420Source planes = source.as_source();
  EXPECT_EQ(picture.next(GetParam().convert, frame, &planes), 64u * 16);
  EXPECT_EQ(picture.previous, frame);
  for (std::uint64_t r = 0; r < kHeight; ++r) {
    for (std::uint64_t c = 0; c < kWidth; ++c) {
      const bool inside = r >= 16 && r < 32 && c >= 128 && c < 192;
      const std::uint64_t i = r * kWidth + c, j = r / 2 * (kWidth / 2) + c / 2;
      ASSERT_EQ(picture.y[i], (inside ? source : before).y[i]) << c << "," << r;
      ASSERT_EQ(picture.u[j], (inside ? source : before).u[j]) << c << "," << r;
      ASSERT_EQ(picture.v[j], (inside ? source : before).v[j]) << c << "," << r;
    }
  }

  // Without a previous frame every plane byte comes from the source.
  Picture fresh(kWidth, kHeight);
  EXPECT_EQ(GetParam().convert(frame, nullptr, kWidth, fresh.planes(), &planes), kWidth * kHeight);
  EXPECT_EQ(fresh.y, source.y);
  EXPECT_EQ(fresh.u, source.u);
  EXPECT_EQ(fresh.v, source.v);
}

// The pixels of the 64x16 tiles (shorter at the right and bottom edges) in which two frames differ.
std::uint64_t pixels_of_differing_tiles(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                                        std::uint64_t width) {
  const std::uint64_t height = a.size() / width;
  std::uint64_t pixels = 0;
  for (std::uint64_t y = 0; y < height; y += 16) {
    for (std::uint64_t x = 0; x < width; x += 64) {
      const std::uint64_t w = std::min<std::uint64_t>(64, width - x), h = std::min<std::uint64_t>(16, height - y);
      bool differs = false;
      for (std::uint64_t r = y; r < y + h; ++r) {
        differs = differs || !std::equal(&a[r * width + x], &a[r * width + x + w], &b[r * width + x]);
      }
      if (differs) pixels += w * h;
    }
  }
  return pixels;
}

// After any run of edits the planes are the conversion of the whole current frame, and the
// count is that of the tiles that differ.
TEST_P(TileConvertTest, PlanesAlwaysMatchAFullConversion) {
  for (const auto& [width, height] : {std::pair<std::uint64_t, std::uint64_t>{1366, 770}, {66, 18}, {190, 50}, {4226, 34}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    std::mt19937 random(6);
    auto frame = test::random_frame(random, width, height);
    Picture picture(width, height);
    picture.first(GetParam().convert, frame);
    for (int step = 0; step < 12; ++step) {
      test::edit_randomly(random, frame, width);
      const auto expected = pixels_of_differing_tiles(frame, picture.previous, width);
      EXPECT_EQ(picture.next(GetParam().convert, frame), expected) << "step " << step;
      ASSERT_TRUE(picture == converted(GetParam(), frame, width)) << "step " << step;
    }
  }
}

TEST_P(TileConvertTest, WrongGeometryIsRefused) {
  struct Case {
    const char* name;
    std::uint64_t width, pixels, y_bytes, chroma_bytes, source_bytes;
  } cases[] = {{"width 0", 0, 8, 8, 2, 0},           {"odd width", 3, 12, 12, 3, 0},
               {"partial row", 4, 10, 10, 2, 0},    {"one row", 4, 4, 4, 1, 0},
               {"odd row count", 4, 12, 12, 3, 0},  {"small Y plane", 4, 16, 15, 4, 0},
               {"small U and V planes", 4, 16, 16, 3, 0}, {"small source planes", 4, 16, 16, 4, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> frame(c.pixels), previous(c.pixels);
    std::vector<std::uint8_t> y(c.y_bytes), u(c.chroma_bytes), v(c.chroma_bytes), source_y(c.source_bytes),
        source_chroma(c.source_bytes / 4);
    const I420Source source{source_y, source_chroma, source_chroma};
    EXPECT_THROW(GetParam().convert(frame, previous.data(), c.width, {y, u, v}, c.source_bytes ? &source : nullptr),
                 Error);
  }
}

INSTANTIATE_TEST_SUITE_P(Implementations, TileConvertTest, ::testing::ValuesIn(test::implementations()),
                         [](const auto& info) { return info.param.name; });

TEST(TileConvertAvx2Test, MatchesScalarOnRandomFramesOfOddSizes) { test::expect_avx2_matches_scalar_on_odd_sizes(); }

TEST(TileConvertAvx2Test, DispatcherConvertsLikeThePlainVersion) { test::expect_dispatcher_matches_scalar(); }

}  // namespace
}  // namespace qb::screen
