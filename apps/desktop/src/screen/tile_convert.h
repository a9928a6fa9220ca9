// 32-bit BGRX frames to I420 planes, recomputing only the 64x16 tiles that changed since the
// previous frame (BT.601 limited range, integer arithmetic). A plain and an AVX2 version with
// identical output; the processor test that picks one runs once.
#pragma once

#include <cstdint>
#include <span>

namespace qb::screen {

struct DisplayEncoder;

struct I420Planes {
  std::span<std::uint8_t> y;  // width x height
  std::span<std::uint8_t> u;  // width/2 x height/2
  std::span<std::uint8_t> v;
};

// The planes a source encoder converted already, copied instead of computed.
struct I420Source {
  std::span<const std::uint8_t> y, u, v;
};

// `current` holds width x rows pixels (rows = current.size() / width; width and rows even, at
// least 2). Without `previous` every stripe is converted and counted (the caller copies current
// into previous afterwards). With `source`, `current` is the source's latest frame and changed
// tiles copy the source's plane bytes. Returns the number of pixels recomputed or copied.
std::uint64_t convert_changed_tiles(std::span<const std::uint32_t> current, std::uint32_t* previous,
                                    std::uint64_t width, const I420Planes& planes,
                                    const I420Source* source);

// The two implementations, for tests and benchmarks; convert_changed_tiles dispatches.
std::uint64_t convert_changed_tiles_scalar(std::span<const std::uint32_t> current, std::uint32_t* previous,
                                           std::uint64_t width, const I420Planes& planes,
                                           const I420Source* source);
std::uint64_t convert_changed_tiles_avx2(std::span<const std::uint32_t> current, std::uint32_t* previous,
                                         std::uint64_t width, const I420Planes& planes,
                                         const I420Source* source);
// Whether the processor and the system support AVX2 (tested once).
bool cpu_has_avx2();

}  // namespace qb::screen
