/*
 * Cuts local clipboard text into JSON chunk messages for the peer and rebuilds the peer's chunks
 * into text for the local clipboard. Both directions share one ClipboardTextSync: sending compares
 * the system's sequence number with the stored one, and receiving stores the number that its own
 * write produced, so a received text is not sent back. Incoming chunks pass through a small state
 * machine that starts at "start", collects bytes and yields the text at "end". Writes are retried
 * because another program may hold the clipboard.
 */
#include "clipboard/text_clipboard.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "base/hex.h"
#include "base/wide_string.h"

namespace qb::clipboard {
namespace {

constexpr std::string_view kViewerWindowClass = "Quillbeam.Viewer";

// A missing key counts as false, and so does a value of another type such as 1 or "true";
// get<bool> would throw on those, so the type is tested first.
bool json_true(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::vector<std::string> text_clipboard_chunks(std::string_view text, std::uint64_t epoch) {
  // Rounds up: 6000 bytes give 1 chunk and 6001 give 2. Empty text would give 0, so the minimum of
  // 1 makes it a single chunk with empty data that is both "start" and "end".
  const std::size_t count = std::max<std::size_t>(1, (text.size() + kChunkBytes - 1) / kChunkBytes);
  std::vector<std::string> chunks;
  chunks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view piece = text.substr(std::min(text.size(), i * kChunkBytes), kChunkBytes);
    nlohmann::json chunk{{"data", to_hex(text_bytes(piece))},
                         {"end", i + 1 == count},
                         {"epoch", epoch},
                         {"start", i == 0},
                         {"type", "clipboard"}};
    chunks.push_back(chunk.dump());
  }
  return chunks;
}

std::optional<std::string> text_from_clipboard_memory(const void* data, std::size_t size) {
  // The test for size < 2 must come before size - 2, which would otherwise wrap round to a huge
  // unsigned number.
  if (data == nullptr || size < 2 || size - 2 > kMaxClipboardBytes) return std::nullopt;
  // An odd last byte is ignored: 7 bytes give 3 units, and 6 bytes are copied. Copying also avoids
  // reading the memory through a pointer that may not be aligned for char16_t.
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  const std::size_t end = units.find(u'\0');
  if (end == std::u16string::npos) return std::nullopt;
  units.resize(end);
  std::string text;
  try {
    text = utf16_to_utf8(units);
  } catch (const Error&) {
    return std::nullopt;
  }
  // The UTF-8 size needs its own limit, since one UTF-16 unit can become three bytes.
  if (text.size() > kMaxTextBytes) return std::nullopt;
  return text;
}

std::optional<std::string> take_text_chunk(ClipboardTextSync& sync, const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  if (json_true(message, "start")) {
    // A new "start" throws away any half-received text, so an interrupted transfer cannot mix with
    // the next one.
    sync.applied = false;
    sync.incoming.emplace();
  } else if (!sync.incoming) {
    return std::nullopt;
  }
  auto data = message.find("data");
  std::vector<std::uint8_t> bytes;
  try {
    if (data == message.end() || !data->is_string()) throw Error("no data");
    bytes = from_hex(data->get_ref<const std::string&>());
  } catch (const Error&) {
    // One bad chunk drops the whole text. With `incoming` absent, the remaining chunks are ignored
    // until the next "start", so no text with a gap is ever returned.
    sync.incoming.reset();
    return std::nullopt;
  }
  // Tested before the bytes are added, so `incoming` never grows past the limit; exactly 1048576
  // bytes still pass.
  if (sync.incoming->size() + bytes.size() > kMaxTextBytes) {
    sync.incoming.reset();
    return std::nullopt;
  }
  sync.incoming->insert(sync.incoming->end(), bytes.begin(), bytes.end());
  if (!json_true(message, "end")) return std::nullopt;
  std::string text(sync.incoming->begin(), sync.incoming->end());
  // Cleared before the checks below, so a throw leaves no finished bytes for a later chunk to
  // extend.
  sync.incoming.reset();
  // Only the joined text can be checked, because a character may be split between two chunks.
  if (!is_valid_utf8(text)) throw Error("클립보드 텍스트가 UTF-8이 아닙니다.");
  if (text.find('\0') != std::string::npos) throw Error("클립보드 텍스트 오류");
  return text;
}

Task<> send_text_clipboard(const SystemClipboard& system, void* window, std::uint64_t epoch, ClipboardTextSync& sync,
                           const ChunkSender& send, bool force) {
  // Taken before the read: if the clipboard changes in between, the stored number is already out
  // of date and the next call sends again instead of missing the change.
  const std::uint32_t seq = system.sequence_number();
  if (!force && seq == sync.seq) co_return;
  const ClipboardRead read = system.read_text(window, force);
  if (!read.opened) throw Error("클립보드 사용 중");
  // Stored only once the clipboard was opened, so a busy clipboard is tried again later. Content
  // without usable text still counts as seen and is not reread on each unforced call.
  sync.seq = seq;
  if (!read.text) {
    if (force) throw Error("붙여넣을 텍스트가 없거나 1 MiB를 초과했습니다.");
    co_return;
  }
  for (std::string& chunk : text_clipboard_chunks(*read.text, epoch)) {
    // Made before the wait: GCC 12 mishandles temporaries inside a co_await expression.
    Task<> sent = send(std::move(chunk));
    co_await std::move(sent);
  }
}

Task<> receive_text_clipboard(ClipboardTextSync& sync, const SystemClipboard& system, void* window,
                            const nlohmann::json& message) {
  const std::optional<std::string> text = take_text_chunk(sync, message);
  if (!text) co_return;
  co_await set_clipboard_text_retry(system, window, *text);
  sync.applied = true;
  // Read after the write, so it covers this program's own change and the next unforced send finds
  // nothing new. If the write throws, neither `applied` nor `seq` is touched.
  sync.seq = system.sequence_number();
}

void reset_text_clipboard_sync(ClipboardTextSync& sync, const SystemClipboard& system) {
  sync.seq = system.sequence_number();
  sync.incoming.reset();
  sync.applied = false;
}

Task<> set_clipboard_text_retry(const SystemClipboard& system, void* window, const std::string& text) {
  constexpr int kAttempts = 4;
  // Attempts 1 to 3 run here, each followed by a pause; the fourth stands outside the try so that
  // its error reaches the caller. The pause follows the handler because co_await is not allowed
  // inside a catch block.
  for (int attempt = 1; attempt < kAttempts; ++attempt) {
    try {
      system.write_text(window, text);
      co_return;
    } catch (const Error&) {
      // Another program may hold the clipboard for a moment.
    }
    co_await system.retry_pause();
  }
  system.write_text(window, text);
}

bool own_viewer_on_top(const std::vector<TopWindow>& z_order) {
  for (const TopWindow& w : z_order) {
    if (!w.visible || (w.class_name != kViewerWindowClass && w.class_name != kMainWindowClass)) continue;
    if (!w.title.starts_with("Quillbeam")) continue;
    // The first match decides, whichever process owns it: another process's viewer above this one
    // gives false, and windows further down are not looked at.
    return w.own_process;
  }
  return false;
}

}  // namespace qb::clipboard
