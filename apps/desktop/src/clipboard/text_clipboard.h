// The text clipboard shared with the peer while an operator holds control: the local Unicode
// text cut into hexadecimal chunk messages for "input-v1", received chunks joined and written
// to the local clipboard, and the sequence number that keeps either side from sending back what
// it has just written. The session decides when to send and whose chunks to take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/runtime.h"

namespace qb::clipboard {

// Bytes of UTF-8 per chunk message, and the largest text either side sends or takes.
inline constexpr std::size_t kChunkBytes = 6000;
inline constexpr std::size_t kMaxTextBytes = 1048576;
// Clipboard memory above this many bytes (less the terminating zero unit) is not read.
inline constexpr std::size_t kMaxClipboardBytes = 0x200000;

// The owner classes of this program's own windows: text they own came from this program.
inline constexpr std::string_view kMainWindowClass = "Quillbeam.Main";
inline constexpr std::string_view kInstalledHostWindowClass = "Quillbeam.InstalledHost";

// One session's sync state.
struct ClipboardTextSync {
  // The UTF-8 bytes of a text being received; absent until a "start" chunk.
  std::optional<std::vector<std::uint8_t>> incoming;
  // The clipboard sequence number this program last read or wrote.
  std::uint32_t seq = 0;
  // A received text reached the local clipboard since the last "start" or reset.
  bool applied = false;
};

// What reading the clipboard for a send found.
struct ClipboardRead {
  bool opened = true;               // false: another program holds the clipboard
  std::optional<std::string> text;  // absent: a file list, this program's own text, or no usable text
};

// The system clipboard and foreground as the sync uses them: the real functions by default,
// fakes in tests.
struct SystemClipboard {
  std::function<std::uint32_t()> sequence_number;
  // Opens the clipboard with `window`, reads the text to send and closes it again; with `force`
  // the text is read even when this program put it there.
  std::function<ClipboardRead(void* window, bool force)> read_text;
  // Puts `text` on the clipboard owned by `window`; throws the failure.
  std::function<void(void* window, const std::string& text)> write_text;
  // The wait between two write attempts, on the runtime's timer: nothing tells when another
  // program lets the clipboard go.
  std::function<Task<>()> retry_pause;
  std::function<bool()> foreground_is_own_input_window;
};

// The machine's clipboard (on Windows; the native build has none to read or write).
SystemClipboard system_clipboard();

// The chunk messages of `text` under `epoch`: max(1, ceil(size / 6000)) of them, "start" on the
// first and "end" on the last; a chunk may end inside a character.
std::vector<std::string> text_clipboard_chunks(std::string_view text, std::uint64_t epoch);

// The text of clipboard memory holding UTF-16 units: the units before the first zero unit, as
// UTF-8. None when the memory is under one unit, over the clipboard limit, holds no zero unit,
// has an unpaired surrogate or gives more than 1 MiB of UTF-8.
std::optional<std::string> text_from_clipboard_memory(const void* data, std::size_t size);

// Takes one chunk message into `sync`: the whole text once the "end" chunk has come. A chunk
// without a "start" before it, malformed "data" and a text over 1 MiB are dropped without error;
// a text that is not UTF-8 or holds a zero byte throws.
std::optional<std::string> take_text_chunk(ClipboardTextSync& sync, const nlohmann::json& message);

// Sends one chunk message; throws the channel's failure.
using ChunkSender = std::function<Task<>(std::string)>;

// Sends the local clipboard text to the peer when the clipboard changed since `sync.seq` (always
// with `force`). Throws "클립보드 사용 중" when the clipboard cannot be opened (the change is sent
// on a later call), "붙여넣을 텍스트가 없거나 1 MiB를 초과했습니다." when a forced send finds no
// text, and the channel's failure (later chunks are then not sent).
Task<> send_text_clipboard(const SystemClipboard& system, void* window, std::uint64_t epoch, ClipboardTextSync& sync,
                           const ChunkSender& send, bool force);

// Handles one received chunk message; a finished text goes on the clipboard owned by `window`
// and is remembered as this program's own write. Throws what `take_text_chunk` and the write throw.
Task<> receive_text_clipboard(ClipboardTextSync& sync, const SystemClipboard& system, void* window,
                              const nlohmann::json& message);

// Forgets a half-received text and takes the clipboard as it is now as already seen.
void reset_text_clipboard_sync(ClipboardTextSync& sync, const SystemClipboard& system);

// Writes `text`, trying 4 times 8 ms apart while another program holds the clipboard; the
// fourth failure is thrown.
Task<> set_clipboard_text_retry(const SystemClipboard& system, void* window, const std::string& text);

// True when the foreground window is this process's and is not a viewer in local-input mode
// (window property "Quillbeam.LocalInput").
bool foreground_is_own_input_window();

// A top-level window as the Z-order walk sees it.
struct TopWindow {
  bool visible = false;
  std::string class_name;
  std::string title;
  bool own_process = false;
};

// Among windows from the top of the Z order: whether the first visible viewer or main window
// whose title begins with "Quillbeam" is this process's.
bool own_viewer_on_top(const std::vector<TopWindow>& z_order);

// Whether this program's viewer is the user's active context: its own input window in front, or
// an Explorer window in front (`explorer_in_front`, asked only then) with this program's viewer
// or main window the first one of the program below it.
bool viewer_is_active_context(const std::function<bool()>& explorer_in_front);

}  // namespace qb::clipboard
