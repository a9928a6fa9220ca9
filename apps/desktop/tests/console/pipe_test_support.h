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

inline std::span<const std::uint8_t> span_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace qb::console
