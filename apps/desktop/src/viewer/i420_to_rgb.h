// The decoded picture's conversion from I420 to the viewer's 32-bit 0x00RRGGBB pixels: BT.601,
// limited range, integer arithmetic only, so that every build shows the same colours.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qb::viewer {

// Three planes of an 8-bit 4:2:0 picture; strides in bytes, as the decoder hands them out.
struct I420Planes {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  std::ptrdiff_t y_stride = 0;
  std::ptrdiff_t u_stride = 0;
  std::ptrdiff_t v_stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One pixel: base = 298(Y-16)+128, R = (base+409(V-128))>>8, G = (base-100(U-128)-208(V-128))>>8,
// B = (base+516(U-128))>>8, each clamped to 0..255.
std::uint32_t i420_pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v);

// Writes width x height pixels, rows top to bottom, width pixels each, into `out`.
void convert_i420_to_rgb(const I420Planes& planes, std::uint32_t* out);

}  // namespace qb::viewer
