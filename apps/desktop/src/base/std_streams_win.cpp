/*
 * Writes text straight to the process's standard handles, looping over partial writes; without a
 * usable handle, or once a write fails or makes no progress, the remaining text is dropped
 * silently.
 */
#include <windows.h>

#include "base/std_streams.h"

namespace qb {
namespace {

void write_all(DWORD which, std::string_view text) {
  const HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

void write_standard_output(std::string_view text) { write_all(STD_OUTPUT_HANDLE, text); }
void write_standard_error(std::string_view text) { write_all(STD_ERROR_HANDLE, text); }

}  // namespace qb
