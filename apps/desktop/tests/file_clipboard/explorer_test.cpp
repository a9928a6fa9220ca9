// The Explorer lookup's rules over a Shell window list the test describes, and the time limit
// and foreground checks around the blocking job.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/runtime.h"
#include "file_clipboard/explorer.h"

namespace qb::file_clipboard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One listed item: a browser window (none: not a browser) and whether its view is the visible
// tab; `fails` makes opening its view throw as the Shell's service would.
struct FakeItem {
  std::optional<WindowRef> window;
  bool visible_tab = false;
  // Empty stands for a view without a file-system folder, such as This PC.
  std::optional<fs::path> folder;
  std::vector<fs::path> selection;
  bool fails = false;
};

// Keeps one open view at a time: open_active_view chooses the item, and the folder and selection
// calls then answer for it. They take no item index, so the order of calls matters.
class FakeShell final : public ShellWindowList {
 public:
  explicit FakeShell(std::vector<FakeItem> items) : items_(std::move(items)) {}
  std::size_t count() override { return items_.size(); }
  std::optional<WindowRef> browser_window(std::size_t j) override { return items_[j].window; }
  bool open_active_view(std::size_t j, WindowRef) override {
    // Thrown before `opened_` changes, so a failed opening leaves the earlier view in place.
    if (items_[j].fails) throw Error("탐색기 탭 조회 실패");
    // Set for hidden tabs too; the return value alone tells the caller whether this is the tab to
    // use.
    opened_ = j;
    return items_[j].visible_tab;
  }
  std::optional<fs::path> view_folder() override { return items_[opened_].folder; }
  std::size_t selection_count() override { return items_[opened_].selection.size(); }
  fs::path selected_path(std::size_t k) override { return items_[opened_].selection[k]; }
  bool window_visible(WindowRef) override { return still_visible; }
  // One answer for whatever window is asked about; false plays a window that was hidden during the
  // walk.
  bool still_visible = true;

 private:
  std::vector<FakeItem> items_;
  std::size_t opened_ = 0;
};

// Distinct paths, so a lost or reordered one shows: many(2) gives C:/f0 and C:/f1.
std::vector<fs::path> many(std::size_t n) {
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < n; ++i) paths.push_back("C:/f" + std::to_string(i));
  return paths;
}

TEST(ExplorerTarget, ResultsAndErrorsOfTheWalk) {
  constexpr WindowRef kWindow = 0x100;
  // A second Explorer window, whose tabs must not be taken even when they are visible.
  constexpr WindowRef kOther = 0x200;
  struct Case {
    const char* name;
    std::vector<FakeItem> items;
    bool want_selection;
    bool visible_after;
    std::vector<fs::path> paths;
    std::string error;
  };
  // The first case lists the other window's visible tab before the wanted one, so the walk must
  // match the window as well as the visibility: the answer is C:/two, not C:/elsewhere. 4096
  // selected items are the most that pass; 4097 give the same message as none.
  const std::vector<Case> cases = {
      {"three tabs: the visible one's folder",
       {{kWindow, false, fs::path("C:/one")}, {kOther, true, fs::path("C:/elsewhere")}, {kWindow, true, fs::path("C:/two")},
        {kWindow, false, fs::path("C:/three")}},
       false, true, {"C:/two"}, ""},
      {"items that are no browser are skipped", {{std::nullopt, true}, {kWindow, true, fs::path("C:/x")}}, false, true, {"C:/x"}, ""},
      {"no tab visible", {{kWindow, false, fs::path("C:/one")}}, false, true, {}, "활성 탐색기 탭의 폴더를 확인할 수 없습니다."},
      {"window not listed", {{kOther, true, fs::path("C:/one")}}, false, true, {}, "활성 탐색기 탭의 폴더를 확인할 수 없습니다."},
      {"no file-system folder (This PC)", {{kWindow, true, std::nullopt}}, false, true, {}, "일반 파일 시스템 폴더를 선택하세요."},
      {"the browser's service fails", {{kWindow, true, fs::path("C:/x"), {}, true}}, false, true, {}, "탐색기 탭 조회 실패"},
      {"selection in the Shell's order", {{kWindow, true, std::nullopt, {"C:/b", "C:/a"}}}, true, true, {"C:/b", "C:/a"}, ""},
      {"nothing selected", {{kWindow, true, std::nullopt, {}}}, true, true, {}, "탐색기에서 복사할 항목을 선택하세요."},
      {"4096 selected", {{kWindow, true, std::nullopt, many(4096)}}, true, true, many(4096), ""},
      {"4097 selected", {{kWindow, true, std::nullopt, many(4097)}}, true, true, {}, "탐색기에서 복사할 항목을 선택하세요."},
      {"window hidden meanwhile", {{kWindow, true, fs::path("C:/x")}}, false, false, {}, "탐색기 창이 변경되었습니다."},
  };
  for (const Case& c : cases) {
    FakeShell shell(c.items);
    shell.still_visible = c.visible_after;
    // Stays empty when the lookup throws, which is what the error cases list as their paths.
    std::vector<fs::path> paths;
    std::string error;
    try {
      paths = find_explorer_target(shell, kWindow, c.want_selection);
    } catch (const Error& e) {
      error = e.message();
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(paths, c.paths) << c.name;
  }
}

// A blocking lookup that holds until the test lets it go.
struct Gate {
  // Guards `open`. The flag remembers a release, so a wait that starts after it returns at once.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    // The condition is tested again on each wake-up, so a spurious one does not let the job
    // through.
    changed.wait(lock, [&] { return open; });
  }
};

// Folds the three possible ends into one string to compare: the first path, "empty" for no paths,
// or the error's message. The pointers stay valid because block_on returns only after the
// coroutine has ended.
std::string outcome(Runtime& rt, const ExplorerProbe& probe, WindowRef expected) {
  std::string result;
  rt.block_on([](const ExplorerProbe* probe, WindowRef expected, std::string* out) -> Task<> {
    try {
      PathList paths = co_await find_paste_explorer_window(*probe, expected, false);
      *out = paths.empty() ? "empty" : paths.front().string();
    } catch (const Error& e) {
      *out = e.message();
    }
  }(&probe, expected, &result));
  return result;
}

TEST(ExplorerLookup, ForegroundChecksAroundTheJobAndItsTimeLimit) {
  // Kept for the process: the abandoned job below still reports to it after the test.
  static Runtime& rt = *new Runtime(2);
  std::vector<std::optional<WindowRef>> fronts;
  std::size_t asked = 0;
  // Each call takes the next answer, and `at` throws when there is none left. A case with a single
  // entry therefore also shows that the foreground is asked only once.
  auto foreground = [&]() -> std::optional<WindowRef> { return fronts.at(asked++); };
  auto found = [](WindowRef, bool) { return PathList{"C:/folder"}; };

  struct Case {
    const char* name;
    std::vector<std::optional<WindowRef>> fronts;
    std::string result;
  };
  // The expected window is 7. With 8 or nothing in front the lookup is refused at the first check;
  // with 7 and then 9 the job's result is discarded at the second.
  const Case cases[] = {
      {"same window before and after", {7, 7}, "C:/folder"},
      {"another window in front", {8}, "파일 탐색기 폴더를 먼저 여세요."},
      {"nothing in front", {std::nullopt}, "파일 탐색기 폴더를 먼저 여세요."},
      {"switched away during the lookup", {7, 9}, "탐색기 창이 변경되었습니다."},
  };
  for (const Case& c : cases) {
    fronts = c.fronts;
    asked = 0;
    EXPECT_EQ(outcome(rt, ExplorerProbe{foreground, found, 10s}, 7), c.result) << c.name;
  }

  // A hung Explorer: the session goes on once the limit has passed; the job ends later by itself.
  auto gate = std::make_shared<Gate>();
  fronts = {7, 7};
  asked = 0;
  auto hung = [gate](WindowRef, bool) {
    gate->wait();
    return PathList{"C:/late"};
  };
  // The limit of 20 ms passes while the gate is closed, so the error comes back and C:/late does
  // not.
  EXPECT_EQ(outcome(rt, ExplorerProbe{foreground, hung, 20ms}, 7), "탐색기가 응답하지 않습니다.");
  // Opened only after the outcome is known; without this the abandoned job would hold its thread
  // for as long as the process runs.
  gate->release();

  // One answer is enough: the job's error ends the lookup before the second foreground check, and
  // it arrives with its own message.
  fronts = {7};
  asked = 0;
  auto failing = [](WindowRef, bool) -> PathList { throw Error("탐색기 연결 실패"); };
  EXPECT_EQ(outcome(rt, ExplorerProbe{foreground, failing, 10s}, 7), "탐색기 연결 실패");
}

}  // namespace
}  // namespace qb::file_clipboard
