/*
 * Finds the folder or selected files of one Explorer window without letting a slow Shell block the
 * caller. The asynchronous lookup checks the foreground window, runs the blocking walk as a job,
 * races its completion against a timer and checks the foreground again before handing out the
 * paths. The walk itself finds the window's active tab, reads from the view left open there and
 * fails if the window is no longer visible.
 */
#include "file_clipboard/explorer.h"

#include <memory>
#include <utility>

#include "base/error.h"
#include "files/transfer_state.h"

namespace qb::file_clipboard {
namespace {

Task<> wait_done(std::shared_ptr<Wakeup> done) { co_await done->wait(); }

}  // namespace

PathList find_explorer_target(ShellWindowList& shell, WindowRef window, bool want_selection) {
  const std::size_t count = shell.count();
  bool found = false;
  // The loop stops at the first match, because the reads below use whichever view the list opened
  // last.
  for (std::size_t j = 0; j < count && !found; ++j) {
    const std::optional<WindowRef> browser = shell.browser_window(j);
    if (!browser || *browser != window) continue;
    // One window is listed once per tab; only the visible tab's view lies inside it.
    found = shell.open_active_view(j, window);
  }
  if (!found) throw Error("활성 탐색기 탭의 폴더를 확인할 수 없습니다.");
  PathList paths;
  if (!want_selection) {
    std::optional<std::filesystem::path> folder = shell.view_folder();
    if (!folder) throw Error("일반 파일 시스템 폴더를 선택하세요.");
    paths.push_back(std::move(*folder));
  } else {
    const std::size_t selected = shell.selection_count();
    if (selected == 0 || selected > kMaxClipboardPaths) throw Error("탐색기에서 복사할 항목을 선택하세요.");
    // One path that cannot be read throws out of the loop, so a partial selection is never
    // returned.
    for (std::size_t k = 0; k < selected; ++k) paths.push_back(shell.selected_path(k));
  }
  if (!shell.window_visible(window)) throw Error("탐색기 창이 변경되었습니다.");
  return paths;
}

Task<PathList> find_paste_explorer_window(const ExplorerProbe& probe, WindowRef expected, bool want_selection) {
  if (probe.foreground() != expected) throw Error("파일 탐색기 폴더를 먼저 여세요.");
  // Shared with the job's callback, so a job that finishes after the time limit still signals a
  // living object.
  auto done = std::make_shared<Wakeup>(co_await asio::this_coro::executor);
  // The job captures its own copy of the lookup function and does not refer to probe, which may be
  // gone when a late job ends.
  files::Job<PathList> job = files::spawn_job<PathList>(
      [lookup = probe.lookup_blocking, expected, want_selection](const std::atomic<bool>&) {
        return lookup(expected, want_selection);
      },
      [done] { done->signal(); });
  // Plain awaitables in the race: an operand holding a co_await can be miscompiled.
  Task<> finished = wait_done(done);
  Task<> limit = sleep_for(probe.limit);
  const auto first = co_await (std::move(finished) || std::move(limit));
  if (first.index() == 1) throw Error("탐색기가 응답하지 않습니다.");
  std::optional<PathList> paths = job.take();
  if (!paths) throw Error("탐색기가 응답하지 않습니다.");
  if (probe.foreground() != expected) throw Error("탐색기 창이 변경되었습니다.");
  co_return std::move(*paths);
}

Task<PathList> find_paste_explorer_window(WindowRef expected, bool want_selection) {
  // The called task keeps a reference to this probe; awaiting it here keeps the probe alive until
  // it ends.
  ExplorerProbe probe{foreground_explorer_state, find_explorer_target_blocking, kExplorerLookupLimit};
  // Named: GCC 12 mishandles a by-value argument built inside the co_await expression.
  Task<PathList> lookup = find_paste_explorer_window(probe, expected, want_selection);
  co_return co_await std::move(lookup);
}

}  // namespace qb::file_clipboard
