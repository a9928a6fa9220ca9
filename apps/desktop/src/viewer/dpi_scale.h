// Lengths of the viewer's chrome are designed at 96 DPI and scaled to the window's DPI.
#pragma once

#include <cstdint>

#include "base/dpi_scale.h"

namespace qb::viewer {

using qb::effective_dpi;
using qb::scale_length;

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
