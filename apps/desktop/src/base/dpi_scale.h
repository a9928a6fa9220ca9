// Window lengths are designed at 96 DPI and scaled to the DPI of the window that shows them.
#pragma once

#include <cstdint>

namespace qb {

// The DPI to scale with: GetDpiForWindow reports 0 when it fails, which would divide by zero in
// the row arithmetic, so 0 stands for the design DPI.
constexpr std::int32_t effective_dpi(std::uint32_t reported) {
  return reported == 0 ? 96 : static_cast<std::int32_t>(reported);
}

// R(L) = (L x dpi + 48) / 96 in integer arithmetic, for a length L given at 96 DPI.
constexpr std::int32_t scale_length(std::int32_t length, std::uint32_t dpi) {
  return (length * effective_dpi(dpi) + 48) / 96;
}

}  // namespace qb
