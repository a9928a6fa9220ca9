// libFuzzer target for the text clipboard chunks an operator or host receives and the clipboard
// memory the host reads. The input is one chunk message a line, all taken into one sync state,
// and then the whole input as clipboard memory. Checks, for any input:
// - nothing crashes or throws anything but the project's Error with one of its two texts;
// - a half-received text never holds more than 1 MiB;
// - a finished text has at most 1 MiB, is valid UTF-8 without a zero byte, and its own chunks
//   give it back;
// - text read from clipboard memory has at most 1 MiB and is valid UTF-8 without a zero byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/wide_string.h"
#include "clipboard/text_clipboard.h"

namespace {

using namespace qb;
using namespace qb::clipboard;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_text(const std::string& text) {
  check(text.size() <= kMaxTextBytes && is_valid_utf8(text) && text.find('\0') == std::string::npos);
}

std::optional<std::string> take(ClipboardTextSync& sync, const nlohmann::json& message) {
  try {
    return take_text_chunk(sync, message);
  } catch (const Error& e) {
    check(e.message() == "클립보드 텍스트가 UTF-8이 아닙니다." || e.message() == "클립보드 텍스트 오류");
    check(!sync.incoming);
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ClipboardTextSync sync;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    const nlohmann::json message = nlohmann::json::parse(input.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (message.is_discarded()) continue;
    const std::optional<std::string> text = take(sync, message);
    check(!sync.incoming || sync.incoming->size() <= kMaxTextBytes);
    if (!text) continue;
    check_text(*text);
    ClipboardTextSync again;
    std::optional<std::string> joined;
    for (const std::string& chunk : text_clipboard_chunks(*text, 1)) joined = take(again, nlohmann::json::parse(chunk));
    check(joined == text);
  }
  if (const std::optional<std::string> text = text_from_clipboard_memory(data, size)) check_text(*text);
  return 0;
}
