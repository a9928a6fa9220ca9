// The main window driven from outside, as a user would: controls found by id, clicks, typed text,
// captions read back and the screen's pixels. Run by window_e2e.sh, which starts the windows,
// the project's signaling server and the console peers, and reads the lines printed here.
#include <algorithm>
#include <thread>
#include <vector>

#include "operator/login.h"
#include "support/file_dialog_driver_win.h"
#include "window/main_window_driver_win.h"

namespace qb::window {
namespace {

// A line the script writes on standard input, without its line end; none when the input ended.
std::optional<std::string> read_line() {
  char line[64] = {};
  if (!std::fgets(line, sizeof line, stdin)) return std::nullopt;
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The customer: the window hosts at once, shows its code, a join request as a card, and the
// approved operator in the participant list; closing during the session ends it first.
TEST_F(MainWindowScriptedTest, HostPath) {
  EXPECT_EQ(text_of(window_), "Quillbeam · 지원받기");
  ASSERT_TRUE(wait_until([&] { return is_spaced_code(caption(131)); }, 60s)) << "no code: " << caption(131);
  const std::string code = caption(131).substr(0, 4) + caption(131).substr(6);
  expect_caption(102, "상담원 대기 중");
  expect_caption(103, "전화로 위 코드를 상담원에게 알려주세요.");
  expect_pixel(80, 300, 0x562F19, "sidebar");
  expect_pixel(600, 460, 0xFBF6F3, "status band");
  expect_pixel(523, 380, 0xE7D5CA, "the divider of page 1");
  expect_pixel(600, 40, 0xFFFFFF, "header");
  expect_pixel_near(86, 33, RGB(0xF2, 0xA5, 0x41), 24, "the brand picture");
  say("CODE " + code);

  expect_caption(134, "원격지원을 허용할까요?", 120s);
  EXPECT_FALSE(visible(item(130))) << "the code heading stays during the request card";
  EXPECT_FALSE(visible(item(131)));
  EXPECT_EQ(caption(136), "원격지원 허용");
  EXPECT_EQ(caption(137), "거절");
  EXPECT_EQ(caption(253), "원격지원 요청");
  expect_pixel(523, 380, 0xFFFFFF, "no divider beside the request card");
  EXPECT_NE(caption(135).find("  ·  상담원"), std::string::npos) << caption(135);
  EXPECT_NE(participant_item(0).find("  ·  참여 요청  ·  "), std::string::npos) << participant_item(0);
  click(136);

  EXPECT_TRUE(wait_until([&] { return participant_item(0).find("보기 중") != std::string::npos; }, 120s))
      << "participant: " << participant_item(0);
  expect_caption(102, "연결됨  ·  1명");
  expect_caption(130, "원격지원 중");
  expect_caption(142, "지원 종료");
  EXPECT_TRUE(visible(item(131)));
  say("VIEWING");

  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([&] { return ended(); }, 60s)) << "the program stayed after its session";
  say("CLOSED");
}

// scripts/demo.sh, the customer's side: the window hosts, lets the operator in from its request
// card and keeps the session until the script ends it.
TEST_F(MainWindowScriptedTest, DemoHost) {
  ASSERT_TRUE(wait_until([&] { return is_spaced_code(caption(131)); }, 60s)) << "no code: " << caption(131);
  say("CODE " + caption(131).substr(0, 4) + caption(131).substr(6));
  approve_next_request();
  read_line();
  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([&] { return ended(); }, 60s)) << "the program stayed after its session";
  say("CLOSED");
}

// scripts/demo.sh, the operator's side: with the saved login the window opens on the operator
// home, connects with the code the script gives and shows the host's screen in its viewer.
TEST_F(MainWindowScriptedTest, DemoOperator) {
  expect_caption(253, "고객 PC에 연결", 60s);
  const std::optional<std::string> code = read_line();
  ASSERT_TRUE(code) << "the script gives the host's code on standard input";
  type(122, *code);
  click(123);
  const auto viewer = [this] {
    const HWND w = FindWindowW(L"Quillbeam.Viewer", nullptr);
    DWORD pid = 0;
    if (w != nullptr) GetWindowThreadProcessId(w, &pid);
    return pid == pid_ && IsWindowVisible(w) ? w : nullptr;
  };
  ASSERT_TRUE(wait_until([&] { return viewer() != nullptr; }, 120s))
      << "no viewer window; status: " << caption(103) << " / " << caption(102);
  say("VIEWER " + text_of(viewer()));
  // The customer ends the session: the viewer closes and the main window comes back.
  EXPECT_TRUE(wait_until([&] { return viewer() == nullptr && IsWindowVisible(window_); }, 120s))
      << "the viewer stayed after the session";
  say("ENDED " + caption(103));
  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([&] { return ended(); }, 60s)) << "the program stayed after its session";
}

// The customer's window of the reconnection: lets the operator in twice, by code and then by the
// fixed PC ID the operator reconnects with.
TEST_F(MainWindowScriptedTest, ReconnectHost) {
  ASSERT_TRUE(wait_until([&] { return is_spaced_code(caption(131)); }, 60s)) << "no code: " << caption(131);
  say("CODE " + caption(131).substr(0, 4) + caption(131).substr(6));
  approve_next_request();
  approve_next_request();
  read_line();
  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([&] { return ended(); }, 60s)) << "the program stayed after its session";
}

// The operator's window: after a session by code with a PC that reports its fixed PC ID, the
// operator home offers to reconnect to that PC by name, and doing so starts a session by the ID.
TEST_F(MainWindowScriptedTest, ReconnectOperator) {
  expect_caption(253, "고객 PC에 연결", 60s);
  EXPECT_FALSE(visible(item(271))) << "no session has ended yet";
  const std::optional<std::string> code = read_line();
  ASSERT_TRUE(code) << "the script gives the host's code on standard input";
  type(122, *code);
  click(123);
  const auto viewer_open = [] { return FindWindowW(L"Quillbeam.Viewer", nullptr) != nullptr; };
  ASSERT_TRUE(wait_until(viewer_open, 120s)) << "no viewer; status: " << caption(103);
  expect_caption(142, "지원 종료");
  click(142);
  // The session ends on the address book, at the PC just served; the home page offers it again.
  expect_caption(253, "최근 접속 · 즐겨찾기", 60s);
  click(251);
  expect_caption(253, "고객 PC에 연결", 60s);
  ASSERT_TRUE(wait_until([&] { return visible(item(271)); }, 30s)) << "no reconnect button";
  const std::string reconnect = caption(271);
  EXPECT_TRUE(reconnect.ends_with(" 다시 연결")) << reconnect;
  EXPECT_TRUE(visible(item(273))) << "the previous session's note is offered beside it";
  say("RECONNECT " + reconnect);
  ASSERT_TRUE(wait_until([&] { return !viewer_open(); }, 60s)) << "the first viewer stayed";
  click(271);
  expect_caption(253, "원격 상담", 60s);
  EXPECT_NE(text_of(window_).find(" · 지원하기"), std::string::npos) << text_of(window_);
  ASSERT_TRUE(wait_until(viewer_open, 120s)) << "no viewer after reconnecting; status: " << caption(103);
  say("REVIEWER " + text_of(window_));
  click(142);
  expect_caption(253, "최근 접속 · 즐겨찾기", 60s);
  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([&] { return ended(); }, 60s)) << "the program stayed after its session";
}

// The operator: logs in on the login page, connects with the host's code and gets the viewer;
// after the session, logging out removes the login.
TEST_F(MainWindowScriptedTest, OperatorPath) {
  const std::optional<std::string> email = environment_variable("QB_LOGIN_EMAIL");
  const std::optional<std::string> password = environment_variable("QB_LOGIN_PASSWORD");
  ASSERT_TRUE(email && password);
  // Started without arguments, the window hosts at once; with nobody connected, the operator
  // section ends that idle session and opens the login page.
  expect_caption(253, "지원받기", 30s);
  ASSERT_TRUE(wait_until([&] { return is_spaced_code(caption(131)); }, 60s)) << "no code: " << caption(131);
  click(251);
  expect_caption(253, "상담원 로그인");
  EXPECT_NE(caption(221).find("로그인 서버   http://127.0.0.1:"), std::string::npos) << caption(221);
  type(223, *email);
  type(225, *password);
  click(226);
  expect_caption(253, "고객 PC에 연결");
  EXPECT_TRUE(visible(item(202))) << "logout is offered once logged in";
  EXPECT_FALSE(visible(item(121)));
  EXPECT_EQ(caption(228), "데모 상담원");
  say("LOGGED-IN");

  const std::optional<std::string> code_line = read_line();
  ASSERT_TRUE(code_line) << "the script gives the host's code on standard input";
  type(122, code_line->substr(0, 4) + " " + code_line->substr(4));
  click(123);
  expect_caption(253, "원격 상담");
  EXPECT_TRUE(wait_until([] { return FindWindowW(L"Quillbeam.Viewer", nullptr) != nullptr; }, 120s))
      << "no viewer window; status: " << caption(103) << " / " << caption(102);
  say("VIEWER");

  // "새 상담 창" starts the program again with --support: a window that does not host and, with
  // the login of this profile, opens on the operator home.
  // The new window is one that was not there before: the host window of an earlier case may
  // still be on its way out.
  std::vector<HWND> before;
  for (HWND w = FindWindowW(L"Quillbeam.Main", nullptr); w != nullptr; w = FindWindowExW(nullptr, w, L"Quillbeam.Main", nullptr)) {
    before.push_back(w);
  }
  click(106);
  HWND second = nullptr;
  ASSERT_TRUE(wait_until([&] {
    for (HWND w = FindWindowW(L"Quillbeam.Main", nullptr); w != nullptr; w = FindWindowExW(nullptr, w, L"Quillbeam.Main", nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid != pid_ && std::find(before.begin(), before.end(), w) == before.end()) second = w;
    }
    return second != nullptr;
  }, 60s)) << "no second window";
  EXPECT_TRUE(wait_until([&] { return text_of(GetDlgItem(second, 102)) == "데모 상담원  ·  로그인됨"; }, 30s))
      << text_of(GetDlgItem(second, 102));
  EXPECT_EQ(text_of(GetDlgItem(second, 253)), "고객 PC에 연결");
  EXPECT_EQ(text_of(second), "Quillbeam · 원격 지원") << "no session in the support window";
  // The support window shows the running session's events on its history page; when the session
  // ends in this window, that page reads the history again by itself.
  SendMessageW(GetDlgItem(second, 185), BM_CLICK, 0, 0);
  ASSERT_TRUE(wait_until([&] { return text_of(GetDlgItem(second, 253)) == "상담 이력"; }, 30s));
  const HWND second_list = GetDlgItem(second, 186);
  const auto rows = [&] { return SendMessageW(second_list, LVM_GETITEMCOUNT, 0, 0); };
  ASSERT_TRUE(wait_until([&] { return rows() == 1; }, 30s)) << rows() << " rows while the session runs";
  SetForegroundWindow(second);
  PostMessageW(second_list, WM_KEYDOWN, VK_DOWN, 0);
  ASSERT_TRUE(wait_until([&] { return IsWindowEnabled(GetDlgItem(second, 270)) != 0; }, 30s))
      << "no history row selected";
  SendMessageW(GetDlgItem(second, 270), BM_CLICK, 0, 0);
  ASSERT_TRUE(wait_until([&] { return text_of(GetDlgItem(second, 270)) == "상담 목록"; }, 30s));
  const LRESULT events_during = rows();

  expect_caption(142, "지원 종료");
  click(142);
  // A session that reached its PC ends on the address book.
  expect_caption(253, "최근 접속 · 즐겨찾기", 60s);
  EXPECT_TRUE(wait_until([&] { return rows() > events_during; }, 30s))
      << "the support window's history kept " << rows() << " events after the session ended";
  PostMessageW(second, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([&] { return !IsWindow(second); }, 60s)) << "the support window stayed";
  EXPECT_EQ(caption(103), "지원이 종료되었습니다.");
  EXPECT_TRUE(wait_until([] { return FindWindowW(L"Quillbeam.Viewer", nullptr) == nullptr; }, 60s))
      << "the viewer stayed after the session";
  EXPECT_TRUE(IsWindowVisible(window_)) << "the main window comes back when the session ends";

  // The session is in the history, one row per session; its detail line names the PC and the
  // server (a console host reports no fixed PC ID).
  click(185);
  expect_caption(253, "상담 이력");
  EXPECT_TRUE(wait_until([&] { return SendMessageW(item(186), LVM_GETITEMCOUNT, 0, 0) == 1; }, 10s))
      << SendMessageW(item(186), LVM_GETITEMCOUNT, 0, 0) << " rows";
  expect_caption(198, "PC ID  고정 ID 미제공     ·     " + environment_variable("QBM_SERVER").value_or(""), 10s);
  EXPECT_EQ(caption(270), "상세 기록");
  click(270);
  expect_caption(270, "상담 목록");
  EXPECT_GE(SendMessageW(item(186), LVM_GETITEMCOUNT, 0, 0), 1);
  click(187);
  expect_caption(270, "상세 기록");
  click(187);
  expect_caption(253, "고객 PC에 연결");
  click(202);
  expect_caption(253, "지원받기", 60s);
  EXPECT_TRUE(visible(item(121)));
  EXPECT_FALSE(visible(item(202)));
  expect_pixel(215, 315, 0xFFF0E8, "the card of the host home");
  expect_pixel(80, 300, 0x562F19, "sidebar");
  say("LOGGED-OUT");
}

// Password access: refused when short or not repeated, then switched on; the window hosts again
// and an operator enters with the password, without a request to approve.
TEST_F(MainWindowScriptedTest, PasswordAccess) {
  const std::optional<std::string> password = environment_variable("QB_DEVICE_PASSWORD");
  ASSERT_TRUE(password && password->size() >= 12);
  ASSERT_TRUE(wait_until([&] { return is_spaced_code(caption(131)); }, 60s)) << "no code: " << caption(131);
  click(158);
  expect_caption(253, "접속 설정");
  EXPECT_NE(caption(165).find("내 PC ID   D-"), std::string::npos) << caption(165);
  EXPECT_EQ(caption(172).rfind("사용 안 함", 0), 0u) << caption(172);
  EXPECT_FALSE(IsWindowEnabled(item(169)));
  const struct {
    std::string typed, repeated, error;
  } refused[] = {
      {"가나다라마바사아자차카", "가나다라마바사아자차카", "비밀번호를 12자 이상 입력하세요."},
      {"            ", "            ", "비밀번호를 12자 이상 입력하세요."},
      {*password, *password + "x", "비밀번호가 서로 다릅니다."},
  };
  for (const auto& c : refused) {
    type(166, c.typed);
    type(167, c.repeated);
    click(168);
    expect_caption(103, c.error, 10s);
    EXPECT_EQ(caption(253), "접속 설정");
  }
  type(166, *password);
  type(167, *password);
  click(168);
  expect_caption(253, "지원받기");
  expect_caption(101, "비밀번호 접속 허용 중");
  // Until the server confirms, the code of the last session is shown.
  expect_caption(102, "상담원 대기 중");
  ASSERT_TRUE(is_spaced_code(caption(131))) << "no code: " << caption(131);
  say("CODE " + caption(131).substr(0, 4) + caption(131).substr(6));
  EXPECT_TRUE(wait_until([&] { return participant_item(0).find("보기 중") != std::string::npos; }, 120s))
      << "participant: " << participant_item(0);
  say("VIEWING");
  click(142);
  expect_caption(103, "지원이 종료되었습니다.", 60s);
  EXPECT_TRUE(visible(item(120))) << "back on the host home";
}

// At the DPI the script set for the prefix, the client area and the painting scale with it.
TEST_F(MainWindowScriptedTest, ScaledWindow) {
  const std::optional<std::string> dpi_text = environment_variable("QB_EXPECT_DPI");
  ASSERT_TRUE(dpi_text);
  const UINT dpi = static_cast<UINT>(std::stoul(*dpi_text));
  EXPECT_EQ(GetDpiForSystem(), dpi);
  RECT client{};
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, static_cast<LONG>((920 * dpi + 48) / 96));
  EXPECT_EQ(client.bottom, static_cast<LONG>((480 * dpi + 48) / 96));
  ASSERT_TRUE(wait_until([&] { return is_spaced_code(caption(131)); }, 60s)) << "no code: " << caption(131);
  RECT code{};
  GetWindowRect(item(131), &code);
  MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&code), 2);
  EXPECT_EQ(code.left, static_cast<LONG>(((34 + 168) * dpi + 48) / 96));
  EXPECT_EQ(code.bottom - code.top, static_cast<LONG>((49 * dpi + 48) / 96));
  expect_pixel(80, 300, 0x562F19, "sidebar");
  expect_pixel(600, 460, 0xFBF6F3, "status band");
  expect_pixel(523, 380, 0xE7D5CA, "the divider of page 1");
  expect_pixel_near(86, 33, RGB(0xF2, 0xA5, 0x41), 24, "the brand picture");
  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([&] { return ended(); }, 60s)) << "the program stayed after its session";
}

// The notices are saved as a new file: a name that is taken asks for another, and the file that
// had it stays as it was.
TEST_F(MainWindowScriptedTest, NoticesSavedAsANewFile) {
  const std::optional<std::string> profile = environment_variable("QB_WINDOW_PROFILE");
  ASSERT_TRUE(wait_until([&] { return is_spaced_code(caption(131)); }, 60s)) << "no code: " << caption(131);
  click(158);
  expect_caption(253, "접속 설정");
  const std::wstring taken = widen(*profile) + L"\\taken.zip";
  const std::wstring fresh = widen(*profile) + L"\\notices.zip";
  const HANDLE file = CreateFileW(taken.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "keep", 4, &written, nullptr);
  CloseHandle(file);

  // The dialog blocks the window's loop, so the click is posted.
  PostMessageW(item(105), BM_CLICK, 0, 0);
  HWND dialog = nullptr;
  ASSERT_TRUE(wait_until([&] { return (dialog = test::find_process_dialog(pid_, L"오픈소스 고지 저장", nullptr)) != nullptr; }, 30s));
  SetDlgItemTextW(dialog, cmb13, taken.c_str());
  SetDlgItemTextW(dialog, edt1, taken.c_str());
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  HWND again = nullptr;
  ASSERT_TRUE(wait_until([&] {
    again = test::find_process_dialog(pid_, L"오픈소스 고지 저장", dialog);
    return again != nullptr && !IsWindow(dialog);
  }, 30s)) << "no second dialog for the taken name";
  EXPECT_EQ(caption(103), "같은 이름의 파일이 있습니다. 새 이름을 입력하세요.");
  SetDlgItemTextW(again, cmb13, fresh.c_str());
  SetDlgItemTextW(again, edt1, fresh.c_str());
  PostMessageW(again, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(again, IDOK)));
  expect_caption(103, "오픈소스 고지 ZIP을 저장했습니다.", 30s);

  auto read = [](const std::wstring& path) {
    std::string bytes;
    const HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(f);
    return bytes;
  };
  EXPECT_EQ(read(taken), "keep");
  EXPECT_EQ(read(fresh).substr(0, 2), "PK") << "a ZIP archive";
}

// A saved login that runs out while the window shows the operator home.
class MainWindowLoginScriptedTest : public MainWindowScriptedTest {
 protected:
  void prepare_profile() override {
    const std::optional<std::string> server = environment_variable("QBM_SERVER");
    ASSERT_TRUE(server);
    op::Login login;
    login.token = SecretString(std::string(64, 'a'));
    login.origin = op::validate_login_server_url(*server);
    login.name = "만료 예정 상담원";
    login.email = "agent@support.example.com";
    login.expires = op::login_clock_now_ms().value() + 4000;
    op::store_operator_session(login);
  }
};

TEST_F(MainWindowLoginScriptedTest, ExpiredLoginReturnsToTheHostHome) {
  expect_caption(253, "고객 PC에 연결", 30s);
  EXPECT_EQ(caption(228), "만료 예정 상담원");
  EXPECT_EQ(caption(116), "agent@support.example.com");
  EXPECT_TRUE(visible(item(202)));
  expect_caption(253, "지원받기", 30s);
  EXPECT_EQ(caption(103), "상담원 계정으로 다시 로그인하세요.");
  EXPECT_FALSE(visible(item(228)));
  EXPECT_TRUE(visible(item(121)));
  EXPECT_FALSE(visible(item(202)));
}

// The installed host's window runs once per profile: a second start brings the first to the front
// and ends without a window of its own.
class MainWindowInstalledScriptedTest : public MainWindowScriptedTest {
 protected:
  MainWindowInstalledScriptedTest() { window_class_ = L"Quillbeam.InstalledHost"; }
};

TEST_F(MainWindowInstalledScriptedTest, SecondStartBringsTheFirstWindowBack) {
  expect_caption(253, "설치형 호스트", 30s);
  EXPECT_EQ(caption(110), "설치형 호스트");
  EXPECT_EQ(caption(112), "고정 PC ID");
  EXPECT_EQ(caption(113).rfind("D-", 0), 0u) << caption(113);
  EXPECT_TRUE(visible(item(216)));
  EXPECT_FALSE(visible(item(251))) << "no operator section on the installed host";
  ShowWindow(window_, SW_MINIMIZE);
  ASSERT_TRUE(wait_until([&] { return IsIconic(window_) != 0; }, 10s));
  DWORD second_pid = 0;
  const HANDLE second = start_program(second_pid);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(WaitForSingleObject(second, 60000), WAIT_OBJECT_0) << "the second start stayed";
  DWORD code = 1;
  GetExitCodeProcess(second, &code);
  CloseHandle(second);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(wait_until([&] { return !IsIconic(window_) && IsWindowVisible(window_); }, 10s))
      << "the first window was not restored";
  EXPECT_EQ(find_window(), window_) << "one window";
  // The installation's close request: with the tray icon there, the title bar's close only hides.
  PostMessageW(window_, WM_APP + 14, 0, 0);
  EXPECT_TRUE(wait_until([&] { return ended(); }, 60s));
}

// Started with --tray, the installed host stays in the notification area until its icon is
// double-clicked.
class MainWindowTrayStartScriptedTest : public MainWindowInstalledScriptedTest {
 protected:
  MainWindowTrayStartScriptedTest() { arguments_ = L"--tray"; }
};

TEST_F(MainWindowTrayStartScriptedTest, TrayStartStaysHidden) {
  // Answered from the message loop, so start-up, and with it the decision to show, is over.
  SendMessageW(window_, WM_NULL, 0, 0);
  EXPECT_EQ(caption(253), "설치형 호스트");
  if (IsWindowVisible(window_)) {
    // Only a refused icon may show the window: then the title bar's close really closes it.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([&] { return ended() || !IsWindowVisible(window_); }, 30s));
    ASSERT_TRUE(ended()) << "the icon is in the notification area, yet --tray showed the window";
    say("TRAY refused: the window shows");
    return;
  } else {
    say("TRAY added: the window stays hidden");
    PostMessageW(window_, WM_APP + 10, 1, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(window_) != 0; }, 30s))
        << "a double click on the icon did not show the window";
  }
  PostMessageW(window_, WM_APP + 14, 0, 0);
  EXPECT_TRUE(wait_until([&] { return ended(); }, 60s));
}

// The visible pop-up menu of the program's process, or null.
HWND popup_menu_of(DWORD pid) {
  for (HWND w = FindWindowW(L"#32768", nullptr); w != nullptr; w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid && IsWindowVisible(w)) return w;
  }
  return nullptr;
}

// The tray icon's callback, as the shell sends it: the title bar's close hides the window while the
// icon is in the notification area; a double click brings it back, and so does an icon refused
// after the taskbar came back; a right click opens the menu, which Escape closes without a choice
// and whose last item quits the host.
TEST_F(MainWindowInstalledScriptedTest, TrayIconMenu) {
  constexpr UINT kTrayCallback = WM_APP + 10;
  expect_caption(253, "설치형 호스트", 30s);
  ASSERT_TRUE(wait_until([&] { return IsWindowVisible(window_) != 0; }, 30s));
  PostMessageW(window_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return ended() || !IsWindowVisible(window_); }, 30s));
  if (ended()) {
    // The shell refused the icon: the window closes like any other, and the menu is driven anyway.
    say("TRAY refused");
    CloseHandle(process_);
    process_ = nullptr;
    start_window();
    ASSERT_TRUE(wait_until([&] { return IsWindowVisible(window_) != 0; }, 30s));
  } else {
    say("TRAY added");
    PostMessageW(window_, kTrayCallback, 1, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(window_) != 0 && !IsIconic(window_); }, 30s))
        << "a double click on the icon did not bring the window back";
    // A taskbar that comes back makes the window add its icon again; here the icon is still
    // there, the shell refuses the second one, and the hidden window shows so it stays reachable.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(window_); }, 30s));
    SendMessageW(window_, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(window_) != 0; }, 30s))
        << "a refused icon after the taskbar came back left the window hidden";
  }
  PostMessageW(window_, kTrayCallback, 1, WM_MOUSEMOVE);
  PostMessageW(window_, kTrayCallback, 1, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(wait_until([&] { return (menu = popup_menu_of(pid_)) != nullptr; }, 30s)) << "no menu";
  PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(wait_until([&] { return popup_menu_of(pid_) == nullptr; }, 30s)) << "Escape left the menu open";
  EXPECT_FALSE(ended()) << "closing the menu without a choice ended the host";
  PostMessageW(window_, kTrayCallback, 1, WM_RBUTTONUP);
  ASSERT_TRUE(wait_until([&] { return (menu = popup_menu_of(pid_)) != nullptr; }, 30s)) << "no menu the second time";
  // Up from no selection reaches the last item, "호스트 종료".
  PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_TRUE(wait_until([&] { return ended(); }, 60s)) << "the menu's last item did not quit the host";
}

}  // namespace
}  // namespace qb::window
