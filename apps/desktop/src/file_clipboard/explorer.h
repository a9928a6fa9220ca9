// Which Explorer window is in front and what it shows: the foreground test, the clipboard's file
// list and owner, and the Shell's folder or selection of the active tab of one Explorer window.
// The Shell is walked through ShellWindowList, so the walk's rules are tested without the Shell;
// explorer_win.cpp is the thin COM side.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/runtime.h"

namespace qb::file_clipboard {

using WindowRef = std::uintptr_t;  // an HWND
using PathList = std::vector<std::filesystem::path>;

inline constexpr std::size_t kMaxClipboardPaths = 4096;
// A Shell lookup that takes longer than this is given up, so that a hung Explorer cannot hold the
// session; the job's thread is left to finish on its own.
inline constexpr std::chrono::seconds kExplorerLookupLimit{10};

// The Shell's window list as the lookup walks it, item by item. Errors are thrown as qb::Error
// with the step's context text.
class ShellWindowList {
 public:
  virtual ~ShellWindowList() = default;
  // The number of items ("탐색기 창 목록 조회 실패").
  virtual std::size_t count() = 0;
  // The top-level window of item `j` when it is a browser whose window can be read; none for an
  // item that fails or is no browser (it is skipped).
  virtual std::optional<WindowRef> browser_window(std::size_t j) = 0;
  // Opens the active view of browser `j` (its failures throw, with "탐색기 탭 조회 실패",
  // "활성 탐색기 보기 조회 실패", "탐색기 보기 창 조회 실패"); true when the view's window is visible
  // and inside `window`: that is the active tab, and the view stays open for the calls below.
  virtual bool open_active_view(std::size_t j, WindowRef window) = 0;
  // The folder of the open view; none when it has no file-system path.
  virtual std::optional<std::filesystem::path> view_folder() = 0;
  // The open view's selection: its size, then each item's file-system path.
  virtual std::size_t selection_count() = 0;
  virtual std::filesystem::path selected_path(std::size_t k) = 0;
  virtual bool window_visible(WindowRef window) = 0;
};

// The folder (one path) or the selected paths of the active tab of `window`.
PathList find_explorer_target(ShellWindowList& shell, WindowRef window, bool want_selection);

// The machine's side of a lookup: the foreground test and the blocking Shell job.
struct ExplorerProbe {
  std::function<std::optional<WindowRef>()> foreground;
  std::function<PathList(WindowRef window, bool want_selection)> lookup_blocking;
  Clock::duration limit = kExplorerLookupLimit;
};

// Runs the lookup for `expected` as a blocking job within the probe's limit, with the foreground
// checked before ("파일 탐색기 폴더를 먼저 여세요.") and after ("탐색기 창이 변경되었습니다."); a job that
// exceeds the limit fails with "탐색기가 응답하지 않습니다.".
Task<PathList> find_paste_explorer_window(const ExplorerProbe& probe, WindowRef expected, bool want_selection);

// The real lookup (Windows; elsewhere there is no Explorer and it fails).
Task<PathList> find_paste_explorer_window(WindowRef expected, bool want_selection);

// The platform functions (explorer_win.cpp; explorer_posix.cpp answers "none").
// The front window when it is an Explorer window whose focus is not in an edit control.
std::optional<WindowRef> foreground_explorer_state();
// True when the clipboard's owner window belongs to the process of `window`.
bool clipboard_owned_by_window_process(std::optional<WindowRef> window);
// The clipboard's file list, opened with `owner`; none without one. "클립보드 사용 중" when the
// clipboard cannot be opened, and the list's errors.
std::optional<PathList> read_clipboard_file_list(WindowRef owner);
// The Shell walk for `window` on the calling thread, in an apartment of its own.
PathList find_explorer_target_blocking(WindowRef window, bool want_selection);

}  // namespace qb::file_clipboard
