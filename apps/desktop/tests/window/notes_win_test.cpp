// Session notes and the pointer ring in the real program, driven from outside. Run by
// notes_e2e.sh and pointer_ring_e2e.sh, which start the project's signaling server and the console
// hosts and pass their codes in on standard input.
#include <filesystem>

#include "base/utf8_path.h"
#include "profile/history.h"
#include "support/file_dialog_driver_win.h"
#include "support/test_support.h"
#include "window/main_window_driver_win.h"

namespace qb::window {
namespace {

const std::string kLocalOnly = "이 상담원 PC에만 자동 저장됩니다.";
const std::string kSaving = "저장 중…";
const std::string kSaved = "상담원 PC에 저장됨";
const std::string kConflict = "다른 창에서 이 메모를 수정했습니다. 작성 내용을 복사한 뒤 이력에서 확인하세요.";

HWND find_ring(DWORD pid) {
  for (HWND w = FindWindowW(L"Quillbeam.Pointer", nullptr); w != nullptr;
       w = FindWindowExW(nullptr, w, L"Quillbeam.Pointer", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid) return w;
  }
  return nullptr;
}

// The customer's window shows the ring where the session points, replaces it at the next spot
// and takes it away by itself; the ring never takes the focus.
TEST_F(MainWindowScriptedTest, PointerRing) {
  const UINT dpi = GetDpiForSystem();
  if (const std::optional<std::string> expected = environment_variable("QB_EXPECT_DPI")) {
    ASSERT_EQ(dpi, std::stoul(*expected));
  }
  // The ring is shown only in a running host session.
  ASSERT_TRUE(wait_until([&] { return is_spaced_code(caption(131)); }, 60s)) << "no code: " << caption(131);
  const LONG r = static_cast<LONG>((21 * dpi + 48) / 96);
  const struct {
    LONG x, y;
  } spots[] = {{400, 300}, {640, 120}};
  HWND previous = nullptr;
  std::chrono::steady_clock::time_point shown;
  for (const auto& spot : spots) {
    const HWND before = GetForegroundWindow();
    PostMessageW(window_, WM_APP + 3, static_cast<WPARAM>(static_cast<INT_PTR>(spot.x)),
                 static_cast<LPARAM>(static_cast<INT_PTR>(spot.y)));
    HWND ring = nullptr;
    RECT rect{};
    ASSERT_TRUE(wait_until([&] {
      ring = find_ring(pid_);
      return ring != nullptr && ring != previous && GetWindowRect(ring, &rect) && rect.left == spot.x - r;
    }, 10s)) << "no ring at " << spot.x << "," << spot.y;
    shown = std::chrono::steady_clock::now();
    if (previous != nullptr) {
      EXPECT_FALSE(IsWindow(previous)) << "the next spot replaces the ring";
    }
    EXPECT_EQ(rect.top, spot.y - r);
    EXPECT_EQ(rect.right - rect.left, 2 * r) << dpi << " DPI";
    EXPECT_EQ(rect.bottom - rect.top, 2 * r);
    const LONG_PTR ex = GetWindowLongPtrW(ring, GWL_EXSTYLE);
    for (LONG_PTR bit : {LONG_PTR{WS_EX_NOACTIVATE}, LONG_PTR{WS_EX_LAYERED}, LONG_PTR{WS_EX_TOOLWINDOW},
                         LONG_PTR{WS_EX_TRANSPARENT}, LONG_PTR{WS_EX_TOPMOST}}) {
      EXPECT_EQ(ex & bit, bit) << "extended style 0x" << std::hex << bit;
    }
    EXPECT_EQ(GetWindowLongPtrW(ring, GWL_STYLE) & (WS_POPUP | WS_CAPTION), static_cast<LONG_PTR>(WS_POPUP));
    EXPECT_EQ(GetWindow(ring, GW_OWNER), window_);
    EXPECT_TRUE(IsWindowVisible(ring));
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(ring, nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 245);
    EXPECT_EQ(flags & LWA_ALPHA, static_cast<DWORD>(LWA_ALPHA));
    // A ring 4 pixels wide: its region holds the edge and not the middle.
    const HRGN region = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(ring, region), ERROR);
    RECT box{};
    GetRgnBox(region, &box);
    // GDI leaves the ellipse's right and bottom edge out of the region.
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    EXPECT_GE(box.right, 2 * r - 1);
    EXPECT_LE(box.right, 2 * r);
    EXPECT_TRUE(PtInRegion(region, 1, r)) << "the ring's left edge";
    EXPECT_TRUE(PtInRegion(region, r, 2 * r - 2)) << "the ring's bottom edge";
    EXPECT_FALSE(PtInRegion(region, r, r)) << "the hole";
    EXPECT_FALSE(PtInRegion(region, 6, r)) << "the hole, just inside the ring";
    DeleteObject(region);
    EXPECT_EQ(GetForegroundWindow(), before) << "the ring took the focus";
    previous = ring;
  }
  EXPECT_TRUE(wait_until([&] { return !IsWindow(previous); }, 15s)) << "the ring stayed";
  EXPECT_EQ(find_ring(pid_), nullptr);
  // For the record only: how long the ring was seen.
  const auto seen = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shown);
  say("RING-GONE " + std::to_string(seen.count()) + " ms");

  // Without a session the pointer message shows nothing. The window handles its posted messages
  // in order, so once the page that the next one opens is shown, the pointer has been handled.
  click(142);
  ASSERT_TRUE(wait_until([&] { return visible(item(120)); }, 60s)) << "hosting did not stop";
  PostMessageW(window_, WM_APP + 3, 400, 300);
  PostMessageW(window_, WM_APP + 1, 158, 0);
  expect_caption(253, "접속 설정", 30s);
  EXPECT_EQ(find_ring(pid_), nullptr) << "a ring without a session";
}

// The operator's notes during two sessions with the same PC, written in the viewer's panel and on
// the main window's notes page.
class NotesScriptedTest : public MainWindowScriptedTest {
 protected:
  // The next code the script gives on standard input.
  static std::string read_code() {
    char line[64] = {};
    if (!std::fgets(line, sizeof line, stdin)) return {};
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  // Typed as a user types: the editor's text selected and replaced key by key.
  static void type_keys(HWND edit, const std::string& text) {
    SendMessageW(edit, EM_SETSEL, 0, -1);
    for (wchar_t c : widen(text, false)) PostMessageW(edit, WM_CHAR, c, 1);
  }

  // The sessions of history.json, each with its first entry, in file order.
  std::vector<profile::History> sessions() const {
    std::vector<profile::History> firsts;
    try {
      const std::string text = test::read_file(path_from_utf8(*environment_variable("QB_WINDOW_PROFILE")) / "history.json");
      for (profile::History& h : profile::parse_history(text)) {
        const bool seen = std::any_of(firsts.begin(), firsts.end(), [&](const profile::History& f) {
          return f.session == h.session && f.server == h.server && f.address == h.address;
        });
        if (!seen) firsts.push_back(std::move(h));
      }
    } catch (const std::exception&) {
      // Not there yet, or being replaced: the caller waits.
    }
    return firsts;
  }

  bool show_notes_flag() const {
    return std::filesystem::exists(path_from_utf8(*environment_variable("QB_WINDOW_PROFILE")) / "show-notes");
  }

  std::string stored_note(std::size_t session) const {
    const auto all = sessions();
    return session < all.size() ? all[session].note : "(no session " + std::to_string(session) + ")";
  }

  // Connects to the host whose code the script gives and waits for the viewer and the session's
  // target (the notes button).
  HWND connect() {
    if (caption(253) != "고객 PC에 연결") click(251);
    expect_caption(253, "고객 PC에 연결");
    const std::string code = read_code();
    EXPECT_EQ(code.size(), 8u) << "the script gives the host's code";
    type(122, code.substr(0, 4) + " " + code.substr(4));
    click(123);
    HWND viewer = nullptr;
    EXPECT_TRUE(wait_until([&] { return (viewer = FindWindowW(L"Quillbeam.Viewer", nullptr)) != nullptr; }, 120s))
        << "no viewer; status: " << caption(103);
    EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(item(272)) != 0; }, 60s)) << "the session named no target";
    // Once the viewer shows its first picture the main window goes back to the session page and
    // hides; the notes are opened after that.
    EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(window_); }, 60s)) << "the main window stayed in front";
    return viewer;
  }

  std::string viewer_caption(HWND viewer, int id) const { return text_of(GetDlgItem(viewer, id)); }

  // The error box of the main window's process: its text, after which it is closed.
  std::string take_error_box() {
    HWND box = nullptr;
    if (!wait_until([&] { return (box = test::find_process_dialog(pid_, L"Quillbeam")) != nullptr; }, 30s)) return {};
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(box); }, 30s));
    return narrow(text);
  }

  void end_session() {
    click(142);
    EXPECT_TRUE(wait_until([] { return FindWindowW(L"Quillbeam.Viewer", nullptr) == nullptr; }, 60s))
        << "the viewer stayed after the session";
    EXPECT_TRUE(wait_until([&] { return !visible(item(142)); }, 60s)) << "the session did not end";
  }
};

TEST_F(NotesScriptedTest, NotesDuringSessions) {
  expect_caption(253, "고객 PC에 연결", 30s);

  // First session: the notes page opened from the session, then the viewer's panel saves first.
  HWND viewer = connect();
  EXPECT_FALSE(show_notes_flag());
  click(272);
  expect_caption(253, "상담 메모");
  expect_caption(103, kLocalOnly);
  EXPECT_TRUE(show_notes_flag()) << "opened from the session, the notes are shown in the next one too";
  EXPECT_EQ(caption(279), "이전 상담   작성된 메모 없음");
  EXPECT_EQ(caption(276), "메모 접기");
  EXPECT_EQ(caption(280).rfind("상담 메모   ·   ", 0), 0u) << caption(280);
  EXPECT_EQ(caption(275), "");
  EXPECT_TRUE(wait_until([&] { return viewer_caption(viewer, 103) == kLocalOnly; }, 60s))
      << "the viewer's notes did not load: " << viewer_caption(viewer, 103);
  EXPECT_EQ(viewer_caption(viewer, 1043), "이전 상담   작성된 메모 없음");
  // A console host has no fixed PC ID and no address-book entry: its label, and no memo.
  const std::string customer = viewer_caption(viewer, 1042);
  const std::string tail = " · 고정 ID 미제공\r\n";
  EXPECT_TRUE(customer.size() > tail.size() && customer.compare(customer.size() - tail.size(), tail.size(), tail) == 0)
      << customer;

  const std::string viewer_note = "뷰어에서 쓴 메모: 프린터 드라이버 재설치";
  type_keys(GetDlgItem(viewer, 275), viewer_note);
  EXPECT_TRUE(wait_until([&] { return viewer_caption(viewer, 103) == kSaved; }, 30s)) << viewer_caption(viewer, 103);
  EXPECT_EQ(stored_note(0), viewer_note);
  say("VIEWER-SAVED");

  // The main window still expects the empty note: its save is refused, nothing is overwritten.
  const std::string window_note = "창에서 쓴 메모";
  type_keys(item(275), window_note);
  expect_caption(103, kConflict, 30s);
  EXPECT_EQ(caption(275), window_note) << "the editor keeps the text";
  EXPECT_EQ(stored_note(0), viewer_note);

  // Leaving the page keeps the text as a draft, and says so.
  click(254);
  EXPECT_EQ(take_error_box(),
            "메모 저장 실패 · " + kConflict + "\n이 창에서 해당 상담을 다시 열면 초안을 확인할 수 있습니다.");
  expect_caption(253, "원격 상담");
  // Reopened, the draft is back and tried once more after the pause.
  click(272);
  expect_caption(275, window_note);
  expect_caption(103, kConflict, 30s);
  EXPECT_EQ(stored_note(0), viewer_note);
  say("CONFLICT");

  // Ending the session leaves the page: the draft fails once more.
  click(142);
  EXPECT_EQ(take_error_box().rfind("메모 저장 실패 · " + kConflict, 0), 0u);
  EXPECT_TRUE(wait_until([] { return FindWindowW(L"Quillbeam.Viewer", nullptr) == nullptr; }, 60s));
  EXPECT_TRUE(wait_until([&] { return !visible(item(142)); }, 60s));
  EXPECT_EQ(stored_note(0), viewer_note);
  say("FIRST-DONE");

  // Second session with the same PC: both editors show the first session's note as the previous
  // one, and the notes page saves its own note after the pause.
  viewer = connect();
  const std::vector<profile::History> first = sessions();
  ASSERT_EQ(first.size(), 2u);
  const std::string previous = "이전 상담   " + first[0].time + "   " + viewer_note;
  EXPECT_TRUE(wait_until([&] { return viewer_caption(viewer, 1043) == previous; }, 60s)) << viewer_caption(viewer, 1043);
  click(272);
  expect_caption(279, previous);
  const std::string second_note = "두 번째 상담: 드라이버 재설치 완료";
  type_keys(item(275), second_note);
  expect_caption(103, kSaved, 30s);
  EXPECT_EQ(stored_note(1), second_note);
  EXPECT_EQ(stored_note(0), viewer_note);
  // Leaving the page right after typing saves at once, without the pause.
  const std::string quick = second_note + " (전화 확인)";
  type_keys(item(275), quick);
  click(254);
  expect_caption(253, "원격 상담");
  EXPECT_EQ(stored_note(1), quick);
  // Folded away from the session, the notes are not shown by themselves any more.
  click(272);
  expect_caption(275, quick);
  click(276);
  expect_caption(253, "원격 상담");
  EXPECT_FALSE(show_notes_flag());
  end_session();
  say("SECOND-DONE");

  // The last session's note, from the operator home.
  if (caption(253) != "고객 PC에 연결") click(251);
  expect_caption(253, "고객 PC에 연결");
  ASSERT_TRUE(wait_until([&] { return visible(item(273)); }, 10s)) << "no button for the last session's note";
  click(273);
  expect_caption(253, "상담 메모");
  EXPECT_EQ(caption(275), quick);
  EXPECT_EQ(caption(276), "돌아가기");
  click(276);
  expect_caption(253, "고객 PC에 연결");

  // From the history page, whose newest session is selected: its note edited, and the list again.
  click(185);
  expect_caption(253, "상담 이력");
  expect_caption(274, "메모 보기 · 수정", 30s);
  click(274);
  expect_caption(253, "상담 메모");
  EXPECT_EQ(caption(275), quick);
  EXPECT_EQ(caption(279), previous);
  EXPECT_EQ(caption(276), "돌아가기");
  const std::string edited = quick + " · 재부팅 후 확인";
  type_keys(item(275), edited);
  expect_caption(103, kSaved, 30s);
  EXPECT_EQ(stored_note(1), edited);
  click(276);
  expect_caption(253, "상담 이력");

  // The first session's notes, opened again in this window, are still its draft; the back button
  // does not leave a note that cannot be saved.
  PostMessageW(item(186), WM_KEYDOWN, VK_DOWN, 0);
  ASSERT_TRUE(wait_until([&] { return caption(198).find(viewer_note) != std::string::npos; }, 30s))
      << "the first session is not selected: " << caption(198);
  click(274);
  expect_caption(253, "상담 메모");
  EXPECT_EQ(caption(275), window_note);
  EXPECT_EQ(caption(279), "이전 상담   작성된 메모 없음");
  expect_caption(103, kConflict, 30s);
  // The status line emptied, so that the back button's own report shows it has been handled.
  type(103, "");
  click(276);
  expect_caption(103, kConflict, 30s);
  EXPECT_EQ(caption(253), "상담 메모");
  EXPECT_EQ(stored_note(0), viewer_note);

  // Two main windows on the same profile with the second session's note open: the one that saves
  // second is refused, keeps a draft when it leaves, and shows it again when it comes back.
  click(185);
  EXPECT_EQ(take_error_box().rfind("메모 저장 실패 · " + kConflict, 0), 0u);
  expect_caption(253, "상담 이력");
  expect_caption(274, "메모 보기 · 수정");
  click(274);
  expect_caption(275, edited);
  const HWND first_window = window_;
  const DWORD first_pid = pid_;
  DWORD second_pid = 0;
  const HANDLE second = start_program(second_pid);
  ASSERT_NE(second, nullptr);
  struct Ended {
    HANDLE process;
    ~Ended() {
      TerminateProcess(process, 1);
      CloseHandle(process);
    }
  } ended{second};
  // The fixture's helpers act on the window in `window_`.
  const auto use = [&](HWND w, DWORD pid) {
    window_ = w;
    pid_ = pid;
  };
  pid_ = second_pid;
  HWND second_window = nullptr;
  ASSERT_TRUE(wait_until([&] { return (second_window = find_window()) != nullptr; }, 60s)) << "no second window";
  use(second_window, second_pid);
  expect_caption(253, "고객 PC에 연결", 30s);
  click(185);
  expect_caption(253, "상담 이력");
  expect_caption(274, "메모 보기 · 수정");
  click(274);
  expect_caption(275, edited);

  use(first_window, first_pid);
  const std::string first_final = "첫 창: 최종 정리";
  type_keys(item(275), first_final);
  expect_caption(103, kSaved, 30s);
  EXPECT_EQ(stored_note(1), first_final);

  use(second_window, second_pid);
  const std::string second_try = "둘째 창: 덮어쓰기 시도";
  type_keys(item(275), second_try);
  expect_caption(103, kConflict, 30s);
  EXPECT_EQ(stored_note(1), first_final);
  click(185);
  EXPECT_EQ(take_error_box(),
            "메모 저장 실패 · " + kConflict + "\n이 창에서 해당 상담을 다시 열면 초안을 확인할 수 있습니다.");
  expect_caption(253, "상담 이력");
  expect_caption(274, "메모 보기 · 수정");
  click(274);
  expect_caption(275, second_try);
  expect_caption(103, kConflict, 30s);
  EXPECT_EQ(stored_note(1), first_final);
  use(first_window, first_pid);
  EXPECT_EQ(caption(275), first_final) << "the first window keeps its own note";
}

}  // namespace
}  // namespace qb::window
