// The native reading; Windows reads its UTF-16 environment in environment_win.cpp.

#include "base/environment.h"

#include <cstdlib>

#include "base/error.h"
#include "base/wide_string.h"

namespace qb {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) throw Error("텍스트를 변환할 수 없습니다.");
  return text;
}

}  // namespace qb
