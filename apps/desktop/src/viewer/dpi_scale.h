// Lengths of the viewer's chrome are designed at 96 DPI and scaled to the window's DPI.
#pragma once

#include <cstdint>

namespace qb::viewer {

// The DPI to scale with: GetDpiForWindow reports 0 when it fails, which would divide by zero in
// the row arithmetic, so 0 stands for the design DPI.
constexpr std::int32_t effective_dpi(std::uint32_t reported) {
  return reported == 0 ? 96 : static_cast<std::int32_t>(reported);
}

// R(L) = (L x dpi + 48) / 96 in integer arithmetic, for a length L given at 96 DPI.
constexpr std::int32_t scale_length(std::int32_t length, std::uint32_t dpi) {
  return (length * effective_dpi(dpi) + 48) / 96;
}

// The smallest size the viewer window may be resized to: 404 x 400 at 96 DPI.
struct WindowSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const WindowSize&) const = default;
};
constexpr WindowSize minimum_window_size(std::uint32_t dpi) {
  return {scale_length(404, dpi), scale_length(400, dpi)};
}

}  // namespace qb::viewer
