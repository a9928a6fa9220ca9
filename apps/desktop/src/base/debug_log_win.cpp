#include <windows.h>

#include <string>

#include "base/debug_log.h"
#include "base/wide_string.h"

namespace qb {

void write_debug_log(std::string_view line) {
  std::wstring text;
  try {
    text = widen(line, false);
  } catch (...) {
    // A line that is not UTF-8 is still shown, byte by byte.
    text.assign(line.begin(), line.end());
  }
  text += L"\n";
  OutputDebugStringW(text.c_str());
}

}  // namespace qb
