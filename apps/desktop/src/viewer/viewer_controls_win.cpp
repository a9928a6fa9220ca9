/*
 * Builds, places, fonts and destroys the child controls of the viewer window from two constant
 * tables. No handle is kept: each step finds its control by id through GetDlgItem, so a control
 * that does not exist is skipped. Creation comes first and leaves the controls hidden and without
 * size; apply_control_layout then gives them a place, visibility and some of their texts. The
 * setters compare with the control's present state before they act, so repeating a call with
 * short, unchanged values causes no repaint.
 */
#include "viewer/viewer_controls_win.h"

#include <span>
#include <string_view>

#include "base/error.h"
#include "base/wide_string.h"
#include "viewer/frame_window_win.h"
#include "viewer/viewer_window_win.h"

namespace qb::viewer {
namespace {

struct ControlSpec {
  std::uint16_t id;
  const wchar_t* window_class;
  DWORD style;  // beyond WS_CHILD
  DWORD ex_style;
  std::string_view text;
};

// SS_NOPREFIX shows an ampersand in a label as it is instead of underlining the character after
// it.
constexpr DWORD kStatic = SS_NOPREFIX;
// Owner-drawn buttons paint nothing themselves: Windows sends WM_DRAWITEM to the viewer window,
// where the chrome hook draws them.
constexpr DWORD kButton = BS_OWNERDRAW;

constexpr ControlSpec kPanel[] = {
    {1041, L"STATIC", kStatic, 0, ""},
    {276, L"BUTTON", kButton, 0, "×"},
    {1042, L"STATIC", kStatic, 0, ""},
    {1043, L"STATIC", kStatic, 0, ""},
    {275, L"EDIT", WS_VSCROLL | ES_WANTRETURN | ES_AUTOVSCROLL | ES_MULTILINE, WS_EX_CLIENTEDGE, ""},
    {103, L"STATIC", kStatic, 0, ""},
    {193, L"EDIT", WS_VSCROLL | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE, WS_EX_CLIENTEDGE, ""},
    {194, L"BUTTON", kButton, 0, "복사"},
    {138, L"STATIC", kStatic, 0, ""},
    {139, L"BUTTON", kButton, 0, "파일 보내기"},
    {203, L"BUTTON", kButton, 0, "폴더 보내기"},
    {140, L"BUTTON", kButton, 0, "파일 받기"},
    {141, L"BUTTON", kButton, 0, "전송 취소"},
    {204, L"BUTTON", kButton, 0, "다시 시도"},
    {269, L"BUTTON", kButton, 0, "클립보드 끄기"},
    {1028, L"BUTTON", kButton, 0, "‹"},
};

constexpr ControlSpec kStrip[] = {
    {1012, L"BUTTON", kButton, 0, "제어 요청"},      {1013, L"BUTTON", kButton, 0, "파일 전송"},
    {1004, L"BUTTON", kButton, 0, "연결 진단"},      {1010, L"BUTTON", kButton, 0, "모니터 선택"},
    {1011, L"BUTTON", kButton, 0, "자동 화질"},      {1026, L"BUTTON", kButton, 0, "선명하게"},
    {1016, L"BUTTON", kButton, 0, "창에 맞추기  ▾"}, {1025, L"BUTTON", kButton, 0, "전체 화면 · F11"},
    {1008, L"BUTTON", kButton, 0, "화면 새로고침"},  {1027, L"BUTTON", kButton, 0, "상담 메모"},
    {1029, L"BUTTON", kButton, 0, "고객 창 최소화"}, {106, L"BUTTON", kButton, 0, "새 상담 창"},
    {1015, L"BUTTON", kButton, 0, "‹"},              {1014, L"BUTTON", kButton, 0, "지원 종료"},
    {1031, L"BUTTON", kButton, 0, "1"},              {1032, L"BUTTON", kButton, 0, "2"},
    {1033, L"BUTTON", kButton, 0, "3"},
};

constexpr int kNotesLimit = 2048;

ui::FontKind control_font(std::uint16_t id) {
  switch (id) {
    case 1012: case 1042: return ui::FontKind::bold;
    case 1015: case 276: case 1028: return ui::FontKind::brand;
    case 1041: return ui::FontKind::title;
    case 1043: case 103: return ui::FontKind::small;
    default: return ui::FontKind::normal;
  }
}

// Stops at the first control that cannot be made and leaves the earlier ones in place; the caller
// reads GetLastError and cleans up.
bool create_all(HWND viewer, const ControlSpec* specs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const ControlSpec& spec = specs[i];
    // For a child window the menu argument carries the control id, which is what GetDlgItem and
    // WM_COMMAND use later. WS_VISIBLE is left out so that nothing shows before a layout has
    // placed it.
    HWND control = CreateWindowExW(spec.ex_style, spec.window_class, widen(spec.text).c_str(), WS_CHILD | spec.style,
                                   0, 0, 0, 0, viewer, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(spec.id)),
                                   GetModuleHandleW(nullptr), nullptr);
    if (control == nullptr) return false;
    // The limit holds for what the user types or pastes, not for text set by the program.
    if (spec.id == 275) SendMessageW(control, EM_LIMITTEXT, kNotesLimit, 0);
  }
  return true;
}

void place(HWND viewer, const ControlPlace& where) {
  HWND control = GetDlgItem(viewer, where.id);
  if (control == nullptr) return;
  const bool shown = IsWindowVisible(control) != FALSE;
  if (where.visible) {
    RECT now{};
    GetWindowRect(control, &now);
    // GetWindowRect answers in screen coordinates while the layout uses the viewer's client
    // coordinates; the rectangle is converted as two points.
    MapWindowPoints(nullptr, viewer, reinterpret_cast<POINT*>(&now), 2);
    if (now.left != where.x || now.top != where.y || now.right - now.left != where.width ||
        now.bottom - now.top != where.height) {
      MoveWindow(control, where.x, where.y, where.width, where.height, TRUE);
    }
  }
  // Showing comes after moving, so a control does not flash at its old place. SW_SHOWNA leaves the
  // activation as it is.
  if (shown != where.visible) ShowWindow(control, where.visible ? SW_SHOWNA : SW_HIDE);
}

}  // namespace

void set_control_text(HWND viewer, std::uint16_t id, std::string_view text) {
  HWND control = GetDlgItem(viewer, id);
  if (control == nullptr) return;
  const std::wstring wanted = widen(text);
  wchar_t current[256] = {};
  // At most 255 characters are read back, so a wanted text longer than that always compares
  // unequal and is set again on each call.
  GetWindowTextW(control, current, 256);
  if (wanted != current) SetWindowTextW(control, wanted.c_str());
}

void set_control_enabled(HWND viewer, std::uint16_t id, bool enabled) {
  HWND control = GetDlgItem(viewer, id);
  if (control == nullptr || (IsWindowEnabled(control) != FALSE) == enabled) return;
  EnableWindow(control, enabled ? TRUE : FALSE);
  InvalidateRect(control, nullptr, TRUE);
}

void create_viewer_controls(HWND viewer) {
  if (!create_all(viewer, kPanel, std::size(kPanel))) {
    // The error code is read before the cleanup, because DestroyWindow may overwrite it.
    const DWORD code = GetLastError();
    destroy_viewer_controls(viewer);
    throw Error::from_os("도구 패널을 만들 수 없습니다.", code);
  }
  if (!create_all(viewer, kStrip, std::size(kStrip))) {
    const DWORD code = GetLastError();
    destroy_viewer_controls(viewer);
    throw Error::from_os("상담 도구를 만들 수 없습니다.", code);
  }
  // Control 1012 starts disabled and stays so until set_control_enabled turns it on.
  EnableWindow(GetDlgItem(viewer, 1012), FALSE);
}

void apply_control_layout(HWND viewer, const SidePanelLayout& layout) {
  for (const ControlPlace& where : layout.strip) place(viewer, where);
  for (const ControlPlace& where : layout.panel) place(viewer, where);
  set_control_text(viewer, 1015, layout.strip_handle_text);
  set_control_text(viewer, 1028, layout.panel_handle_text);
  set_control_text(viewer, 1041, layout.title);
}

void destroy_viewer_controls(HWND viewer) {
  for (const ControlSpec& spec : kStrip) {
    // Ids without a window are passed over, so this also clears a half-built set and may be called
    // twice.
    if (HWND control = GetDlgItem(viewer, spec.id)) DestroyWindow(control);
  }
  for (const ControlSpec& spec : kPanel) {
    if (HWND control = GetDlgItem(viewer, spec.id)) DestroyWindow(control);
  }
}

void apply_viewer_fonts(HWND viewer, const ui::FontSet& fonts) {
  // Spans let the two arrays, which differ in length and so in type, share one loop.
  for (const std::span<const ControlSpec> table : {std::span<const ControlSpec>(kStrip), std::span<const ControlSpec>(kPanel)}) {
    for (const ControlSpec& spec : table) {
      if (HWND control = GetDlgItem(viewer, spec.id)) ui::apply_control_font(fonts, control, control_font(spec.id));
    }
  }
}

}  // namespace qb::viewer
