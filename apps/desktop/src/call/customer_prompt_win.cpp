/*
 * Asks through an ownerless Win32 message box; if the call fails it returns 0, not IDYES, which
 * reads as a refusal.
 */
#include <windows.h>

#include "base/wide_string.h"
#include "call/customer_prompt.h"

namespace qb::call {

bool ask_customer_approval(const std::string& question) {
  const std::wstring text = widen(question, false);
  const std::wstring caption = widen("Quillbeam · 고객 승인");
  return MessageBoxW(nullptr, text.c_str(), caption.c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TOPMOST) == IDYES;
}

}  // namespace qb::call
