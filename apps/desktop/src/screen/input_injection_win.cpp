/*
 * Decides whether a window is off limits to remote input by going up to its top-level window and
 * testing that one's process, then its class name.
 */
#include <windows.h>

#include <iterator>
#include <string_view>

#include "screen/input_injection.h"
#include "screen/input_injection_win.h"

namespace qb::screen {

bool is_protected_target(HWND window) {
  if (window == nullptr) return false;
  // A control inside a window has a class of its own, so both tests use the root.
  HWND root = GetAncestor(window, GA_ROOT);
  if (root == nullptr) return false;
  DWORD process = 0;
  if (GetWindowThreadProcessId(root, &process) != 0 && process == GetCurrentProcessId()) return true;
  wchar_t name[128] = {};
  const int length = GetClassNameW(root, name, static_cast<int>(std::size(name)));
  if (length <= 0) return false;
  return is_protected_class(std::u16string_view(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(length)));
}

}  // namespace qb::screen
