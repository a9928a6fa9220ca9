// The address book of the main window driven from outside, as an operator would: controls found
// by id, clicks and typed text, captions and the profile's files read back, and the confirmation
// box answered. Run by book_e2e.sh, which starts the signaling server and two console hosts with
// device passwords, and names their PC IDs.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/environment.h"
#include "base/utf8_path.h"
#include "base/wide_string.h"
#include "profile/contacts.h"
#include "profile/history.h"
#include "support/window_driver_win.h"

namespace qb::ui {
namespace {

using namespace std::chrono_literals;

using test::say;
using test::text_of;

bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = 60s) {
  return test::wait_until(ready, limit);
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  return text;
}

class BookWindowScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> profile = environment_variable("QB_WINDOW_PROFILE");
    const std::optional<std::string> exe = environment_variable("QB_WINDOW_EXE");
    pc_a_ = environment_variable("QB_PC_A").value_or("");
    pc_b_ = environment_variable("QB_PC_B").value_or("");
    password_ = environment_variable("QB_PC_PASSWORD").value_or("");
    ASSERT_TRUE(profile && exe) << "needs what book_e2e.sh names";
    profile_ = path_from_utf8(*profile);
    prepare_profile();
    ASSERT_TRUE(SetEnvironmentVariableW(L"QBM_PROFILE_DIR", widen(*profile).c_str()));
    exe_ = *exe;
    start(process_, pid_);
    ASSERT_TRUE(eventually([this] { return (window_ = own_window(L"Quillbeam.Main", nullptr)) != nullptr; }));
  }

  // A new process of the program without arguments, on the same profile.
  void start(HANDLE& process, DWORD& pid) {
    std::wstring command = L"\"" + widen(exe_) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    CloseHandle(info.hThread);
    process = info.hProcess;
    pid = info.dwProcessId;
  }

  // What a test keeps in the profile before the program starts.
  virtual void prepare_profile() {}

  void TearDown() override {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    CloseHandle(process_);
  }

  HWND own_window(const wchar_t* cls, const wchar_t* title) const { return window_of(pid_, cls, title); }
  static HWND window_of(DWORD process, const wchar_t* cls, const wchar_t* title) {
    for (HWND w = FindWindowW(cls, title); w != nullptr; w = FindWindowExW(nullptr, w, cls, title)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == process) return w;
    }
    return nullptr;
  }

  HWND item(int id) const { return GetDlgItem(window_, id); }
  std::string caption(int id) const { return text_of(item(id)); }
  bool shown(int id) const { return (GetWindowLongW(item(id), GWL_STYLE) & WS_VISIBLE) != 0; }

  void expect_caption(int id, const std::string& text, std::chrono::seconds limit = 60s) {
    EXPECT_TRUE(eventually([&] { return caption(id) == text; }, limit))
        << "control " << id << " reads \"" << caption(id) << "\", not \"" << text << "\"; status \"" << caption(103) << "\"";
  }

  void click(int id) {
    ASSERT_TRUE(shown(id)) << "control " << id << " is hidden";
    ASSERT_TRUE(IsWindowEnabled(item(id))) << "control " << id << " is disabled";
    SendMessageW(item(id), BM_CLICK, 0, 0);
  }

  void type(int id, const std::string& text) {
    const std::wstring wide = widen(text, false);
    SendMessageW(item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  }

  std::vector<profile::Contact> contacts() const { return profile::read_contacts(profile_); }

  // The visible row whose label ends with the last digits of `pc`, or -1.
  int row_of(const std::string& pc) const {
    for (int r = 0; r < 5; ++r) {
      const std::string label = caption(323 + 10 * r);
      if (shown(323 + 10 * r) && label.ends_with(pc.substr(pc.size() - 4))) return r;
    }
    return -1;
  }

  // One session by PC ID from the operator home, ended from the window; the window then shows
  // the book with that PC selected.
  void session_with(const std::string& pc) {
    expect_caption(253, "고객 PC에 연결");
    type(122, pc);
    type(156, password_);
    // Kept with the contact, so that the book connects to the PC again without asking.
    if (SendMessageW(item(179), BM_GETCHECK, 0, 0) != BST_CHECKED) click(179);
    click(123);
    ASSERT_TRUE(eventually([&] { return own_window(L"Quillbeam.Viewer", nullptr) != nullptr; }, 120s))
        << "no viewer; status \"" << caption(103) << "\"";
    // The session is connected once it has written the PC into the book.
    ASSERT_TRUE(eventually([&] {
      const std::vector<profile::Contact> list = contacts();
      return std::any_of(list.begin(), list.end(), [&](const profile::Contact& c) { return c.address == pc; });
    }, 120s)) << "the PC never reached the book; status \"" << caption(103) << "\"";
    expect_caption(142, "지원 종료");
    click(142);
    expect_caption(253, "최근 접속 · 즐겨찾기");
    expect_caption(261, pc);
  }

  std::filesystem::path profile_;
  std::string exe_, pc_a_, pc_b_, password_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HWND window_ = nullptr;
};

TEST_F(BookWindowScriptedTest, SessionsFillTheBook) {
  ASSERT_FALSE(pc_a_.empty() || pc_b_.empty()) << "needs the hosts' PC IDs";
  // Two sessions by PC ID: the book lists the PCs, the most recent first.
  session_with(pc_a_);
  expect_caption(235, "최근 접속    1–1 / 1대");
  click(251);
  session_with(pc_b_);
  expect_caption(235, "최근 접속    1–2 / 2대");
  EXPECT_EQ(row_of(pc_b_), 0);
  EXPECT_EQ(row_of(pc_a_), 1);
  EXPECT_EQ(caption(266), "이력 1건");
  say("BOOK " + caption(235));

  // Both starred, the older first: the favourites keep that order, ahead of recency.
  click(332);
  expect_caption(322 + 10 * row_of(pc_a_), "★");
  click(322);
  expect_caption(322, "★");
  const std::vector<profile::Contact> starred = contacts();
  ASSERT_EQ(starred.size(), 2u);
  EXPECT_TRUE(starred[0].favorite && starred[1].favorite);
  click(231);
  expect_caption(235, "즐겨찾기    1–2 / 2대");
  EXPECT_EQ(row_of(pc_a_), 0);
  EXPECT_EQ(caption(231), "최근 접속 전체 보기");
  click(231);
  expect_caption(235, "최근 접속    1–2 / 2대");
  EXPECT_EQ(row_of(pc_b_), 0);
  click(251);
  expect_caption(253, "고객 PC에 연결");
  expect_caption(234, "즐겨찾기    1–2 / 2대");
  EXPECT_TRUE(caption(300).ends_with(pc_a_.substr(22))) << caption(300);
  EXPECT_TRUE(caption(310).ends_with(pc_b_.substr(22))) << caption(310);
  EXPECT_FALSE(IsWindowEnabled(item(232)));
  EXPECT_FALSE(IsWindowEnabled(item(233)));
  say("CARDS " + caption(234));

  // Renamed with a memo from the book page's edit button.
  click(157);
  expect_caption(253, "최근 접속 · 즐겨찾기");
  click(323 + 10 * row_of(pc_a_));
  expect_caption(261, pc_a_);
  click(265);
  expect_caption(253, "고객 PC 관리");
  EXPECT_NE(caption(240).find("   ·   " + pc_a_), std::string::npos) << caption(240);
  EXPECT_FALSE(IsWindowEnabled(item(184))) << "nothing changed yet";
  type(182, "  회계팀 노트북  ");
  EXPECT_TRUE(eventually([&] { return IsWindowEnabled(item(184)) != FALSE; }));
  type(183, "2층 복도 끝 자리");
  click(184);
  expect_caption(253, "최근 접속 · 즐겨찾기");
  expect_caption(103, "별칭과 PC 메모를 저장했습니다.");
  expect_caption(174, "회계팀 노트북");
  expect_caption(260, "2층 복도 끝 자리");
  const std::vector<profile::Contact> renamed = contacts();
  const auto a = std::find_if(renamed.begin(), renamed.end(), [&](const profile::Contact& c) { return c.address == pc_a_; });
  ASSERT_NE(a, renamed.end());
  EXPECT_EQ(a->alias, "회계팀 노트북");
  EXPECT_EQ(a->memo, "2층 복도 끝 자리");

  // The search narrows word by word, in any case, across fields.
  const struct {
    std::string typed;
    std::string heading;
  } searches[] = {
      {"회계팀", "최근 접속    1–1 / 1대"},
      {"회계팀   복도", "최근 접속    1–1 / 1대"},
      {"회계팀 부산", "최근 접속    0대"},
      {"노트북 " + upper(pc_a_.substr(20)), "최근 접속    1–1 / 1대"},
      {upper(pc_b_.substr(18)), "최근 접속    1–1 / 1대"},
      {"D-", "최근 접속    1–2 / 2대"},
  };
  for (const auto& s : searches) {
    type(181, s.typed);
    expect_caption(235, s.heading);
  }
  type(181, "회계팀 부산");
  expect_caption(237, "검색 결과가 없습니다.");
  EXPECT_FALSE(shown(174)) << "no detail without a result";
  type(181, upper(pc_b_.substr(18)));
  expect_caption(261, pc_b_);
  click(164);  // back clears the search first
  expect_caption(235, "최근 접속    1–2 / 2대");
  EXPECT_EQ(caption(181), "");
  EXPECT_EQ(caption(253), "최근 접속 · 즐겨찾기");

  // The selected row is drawn in its chosen colours, the other one plain: the script checks the
  // screen at the points named here.
  click(323 + 10 * row_of(pc_a_));
  expect_caption(261, pc_a_);
  SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  RECT selected{}, other{};
  GetWindowRect(item(323 + 10 * row_of(pc_a_)), &selected);
  GetWindowRect(item(323 + 10 * row_of(pc_b_)), &other);
  const LONG middle = (selected.bottom - selected.top) / 2;
  say("BOOK-SHOWN " + std::to_string(selected.left + 8) + " " + std::to_string(selected.top + middle) + " " +
      std::to_string(other.left + 8) + " " + std::to_string(other.top + middle));
  char line[32] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, stdin)) << "the script answers once it has the screenshot";

  // The PC's own history.
  click(266);
  expect_caption(253, "상담 이력");
  expect_caption(191, "회계팀 노트북 · 접속 이력 1건");
  EXPECT_EQ(SendMessageW(item(186), LVM_GETITEMCOUNT, 0, 0), 1);
  click(187);
  expect_caption(253, "최근 접속 · 즐겨찾기");

  // Arrow keys move the selection over the rows; Enter on the selected row connects, and the
  // session's end comes back to the book.
  const int row_a = row_of(pc_a_), row_b = row_of(pc_b_);
  PostMessageW(item(323 + 10 * row_a), WM_KEYDOWN, row_a < row_b ? VK_DOWN : VK_UP, 0);
  expect_caption(261, pc_b_);
  PostMessageW(item(323 + 10 * row_b), WM_KEYDOWN, row_a < row_b ? VK_UP : VK_DOWN, 0);
  expect_caption(261, pc_a_);
  PostMessageW(item(323 + 10 * row_b), WM_KEYDOWN, VK_RETURN, 0);  // not the selected row
  PostMessageW(item(323 + 10 * row_a), WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(eventually([&] { return own_window(L"Quillbeam.Viewer", nullptr) != nullptr; }, 120s))
      << "Enter did not connect; status \"" << caption(103) << "\"";
  EXPECT_EQ(caption(122), pc_a_);
  ASSERT_TRUE(eventually([&] {
    std::set<std::string> sessions;
    for (const profile::History& h : profile::read_history(profile_)) {
      if (h.address == pc_a_) sessions.insert(h.session);
    }
    return sessions.size() >= 2;
  }, 120s)) << "the second session with the PC left no history";
  click(142);
  expect_caption(253, "최근 접속 · 즐겨찾기");
  expect_caption(261, pc_a_);
  expect_caption(266, "이력 2건");
  EXPECT_EQ(caption(262), "저장한 장치 비밀번호 사용");

  // Removed after the confirmation: No keeps it, Yes removes it.
  click(323 + 10 * row_of(pc_b_));
  expect_caption(261, pc_b_);
  click(265);
  expect_caption(253, "고객 PC 관리");
  for (const int answer : {IDNO, IDYES}) {
    click(162);
    HWND box = nullptr;
    ASSERT_TRUE(eventually([&] { return (box = own_window(L"#32770", L"목록에서 삭제")) != nullptr; }));
    HWND button = GetDlgItem(box, answer);
    ASSERT_NE(button, nullptr);
    SendMessageW(button, BM_CLICK, 0, 0);
    ASSERT_TRUE(eventually([&] { return !IsWindow(box); }));
    if (answer == IDNO) {
      expect_caption(253, "고객 PC 관리");
      EXPECT_EQ(contacts().size(), 2u) << "No removed the contact";
    }
  }
  expect_caption(253, "최근 접속 · 즐겨찾기");
  expect_caption(235, "최근 접속    1–1 / 1대");
  const std::vector<profile::Contact> left = contacts();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].address, pc_a_);
  say("REMOVED");
  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(process_, 60000), WAIT_OBJECT_0) << "the window did not close";
}

// Twelve PCs in the book: the wheel, Page Up and Page Down and the scroll bar's arrow move the
// rows, and the first visible row takes the selection when the selected one leaves the view; a
// star given in the book shows in the cards of a second window on the same profile.
class TwelvePcsScriptedTest : public BookWindowScriptedTest {
 protected:
  void prepare_profile() override {
    const std::string server = environment_variable("QBM_SERVER").value_or("");
    for (int i = 0; i < 12; ++i) {
      profile::Contact c;
      c.server = server;
      c.name = "PC" + std::to_string(i);
      c.address = "D-" + std::string(22, 'c') + (i < 10 ? "0" : "") + std::to_string(i);
      twelve_.push_back(c);
    }
    std::ofstream(profile_ / "contacts.json", std::ios::binary) << profile::write_contacts(twelve_);
  }

  void wheel(int delta) {
    PostMessageW(item(181), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(delta))), 0);
  }
  void key(int vk) { PostMessageW(item(181), WM_KEYDOWN, static_cast<WPARAM>(vk), 0); }

  std::vector<profile::Contact> twelve_;
};

TEST_F(TwelvePcsScriptedTest, RowsScroll) {
  expect_caption(253, "고객 PC에 연결");
  click(157);
  expect_caption(235, "최근 접속    1–5 / 12대");
  EXPECT_TRUE(shown(238));
  expect_caption(261, twelve_[0].address);
  wheel(-120);
  expect_caption(235, "최근 접속    2–6 / 12대");
  expect_caption(261, twelve_[1].address);  // the selected row left the view
  wheel(480);
  expect_caption(235, "최근 접속    1–5 / 12대");
  const char* pages[] = {"최근 접속    6–10 / 12대", "최근 접속    8–12 / 12대"};
  for (const char* heading : pages) {
    key(VK_NEXT);
    expect_caption(235, heading);
  }
  key(VK_NEXT);
  key(VK_PRIOR);
  expect_caption(235, "최근 접속    3–7 / 12대");
  // The down arrow of the scroll bar, pressed and released: the bar's own loop runs meanwhile.
  RECT bar{};
  GetClientRect(item(238), &bar);
  const LPARAM arrow = MAKELPARAM(bar.right / 2, bar.bottom - 4);
  const HWND scroll_bar = item(238);
  PostMessageW(scroll_bar, WM_LBUTTONDOWN, MK_LBUTTON, arrow);
  // The bar holds the mouse while its loop runs; a message sent to it returns once that loop
  // reads its queue, after the bar asked for its first step. Only then is the button released.
  GUITHREADINFO thread{};
  thread.cbSize = sizeof thread;
  ASSERT_TRUE(eventually([&] {
    return GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &thread) && thread.hwndCapture == scroll_bar;
  })) << "the scroll bar did not take the mouse";
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(scroll_bar, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &answer);
  PostMessageW(scroll_bar, WM_LBUTTONUP, 0, arrow);
  EXPECT_TRUE(eventually([&] { return caption(235) != "최근 접속    3–7 / 12대"; }))
      << "the arrow did not scroll: " << caption(235);
  EXPECT_NE(caption(235).find("–"), std::string::npos);
  say("SCROLLED " + caption(235));

  // A second window of the program on the same profile: a star given here reaches its cards.
  HANDLE second_process = nullptr;
  DWORD second_pid = 0;
  start(second_process, second_pid);
  HWND second = nullptr;
  ASSERT_TRUE(eventually([&] { return (second = window_of(second_pid, L"Quillbeam.Main", nullptr)) != nullptr; }));
  EXPECT_TRUE(eventually([&] { return text_of(GetDlgItem(second, 234)) == "즐겨찾기"; })) << text_of(GetDlgItem(second, 234));
  const int top_row = row_of(twelve_[3].address);
  ASSERT_GE(top_row, 0);
  click(322 + 10 * top_row);
  EXPECT_TRUE(eventually([&] { return text_of(GetDlgItem(second, 234)) == "즐겨찾기    1–1 / 1대"; }))
      << "the other window's cards read " << text_of(GetDlgItem(second, 234));
  EXPECT_TRUE(text_of(GetDlgItem(second, 300)).ends_with(twelve_[3].address.substr(22))) << text_of(GetDlgItem(second, 300));
  PostMessageW(second, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(second_process, 60000), WAIT_OBJECT_0) << "the second window did not close";
  CloseHandle(second_process);
  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(process_, 60000), WAIT_OBJECT_0) << "the window did not close";
}

}  // namespace
}  // namespace qb::ui
