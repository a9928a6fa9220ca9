// Small helpers of the desktop pipe tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace qb::console {

// The message of the Error that `f` throws, or "" when it succeeds.
template <typename F>
std::string failure(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

// A frame's 4-byte little-endian length prefix, and a whole frame around `body`.
inline std::string prefix(std::uint32_t length) {
  return {static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
          static_cast<char>(length >> 24)};
}

inline std::string frame(const std::string& body) { return prefix(static_cast<std::uint32_t>(body.size())) + body; }

inline std::span<const std::uint8_t> span_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace qb::console
