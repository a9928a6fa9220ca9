// The full text of the Error that `f` throws, or "no error".
#pragma once

#include <string>

#include "base/error.h"

namespace qb::test {

template <typename F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.full();
  }
  return "no error";
}

}  // namespace qb::test
