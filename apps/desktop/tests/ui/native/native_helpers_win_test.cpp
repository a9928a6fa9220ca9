// The native helpers against real windows, device contexts and the clipboard under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "support/test_support.h"

#include "ui/native/control_text_win.h"
#include "ui/native/fonts_win.h"
#include "ui/native/gdi_object_win.h"
#include "ui/native/owner_button_win.h"
#include "ui/native/profile_changed_win.h"
#include "ui/native/window_icons_win.h"
#include "support/test_window_win.h"

namespace qb::ui {
namespace {

// COLORREF keeps red in the lowest byte, so the channels swap ends: hex(0x2459C4) yields
// 0x00C45924. Comparing a GetPixel result with the bare 0xRRGGBB number would fail for any colour
// whose red and blue differ.
constexpr COLORREF hex(std::uint32_t rrggbb) { return RGB((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF); }

// A plain top-level window whose children are the controls under test; destroyed with the test.
class Parent {
 public:
  Parent() {
    // The static registers the class on the first construction only, however many parents follow.
    // Its initialisation is thread-safe, which matters because the clipboard test also builds a
    // Parent on a second thread.
    static const ATOM kClass = qb::test::register_window_class(L"QuillbeamNativeHelpersTest");
    window_ = CreateWindowExW(0, MAKEINTATOM(kClass), L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  }
  // Destroying the parent takes its remaining children with it, so tests need not destroy their
  // controls. DestroyWindow works only on the thread that created the window, so a Parent must
  // live and die on one thread.
  ~Parent() { DestroyWindow(window_); }
  HWND get() const { return window_; }
  // For a WS_CHILD window the menu argument of CreateWindowExW carries the control id, which is
  // how the helpers can later find a control from its parent and number. Children all get the same
  // 200 x 40 place, so several at once would overlap.
  HWND child(const wchar_t* window_class, int id, DWORD style, const wchar_t* text = L"") const {
    return CreateWindowExW(0, window_class, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 200, 40, window_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  }

 private:
  HWND window_ = nullptr;
};

// A 32-bit memory bitmap to paint into and read back.
class Canvas {
 public:
  Canvas(int width, int height) : dc_(CreateCompatibleDC(nullptr)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down, with row 0 at the top in memory.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    previous_ = SelectObject(dc_, bitmap_);
    RECT all{0, 0, width, height};
    // The background (1, 2, 3) differs from the colours the tests expect to be painted, so a pixel
    // that still has it was left untouched. The corner and outside-the-rectangle checks rely on
    // this.
    HBRUSH grey = CreateSolidBrush(RGB(1, 2, 3));
    FillRect(dc_, &all, grey);
    DeleteObject(grey);
    width_ = width;
    height_ = height;
  }
  ~Canvas() {
    // The original bitmap goes back first, because a bitmap must not be deleted while it is
    // selected into a device context.
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  COLORREF at(int x, int y) const { return GetPixel(dc_, x, y); }
  int count(COLORREF colour) const {
    int n = 0;
    for (int y = 0; y < height_; ++y) {
      // The comparison adds 1 for a match and 0 otherwise.
      for (int x = 0; x < width_; ++x) n += at(x, y) == colour;
    }
    return n;
  }

 private:
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

TEST(CreateFonts, MakesTheSevenFontsScaledToTheDpi) {
  struct Expected {
    FontKind kind;
    const wchar_t* face;
    int size;
    int weight;
  };
  const Expected expected[] = {
      {FontKind::normal, L"Malgun Gothic", 14, 400}, {FontKind::bold, L"Malgun Gothic", 14, 700},
      {FontKind::title, L"Malgun Gothic", 22, 700},  {FontKind::brand, L"Segoe UI", 19, 700},
      {FontKind::code, L"Consolas", 31, 600},        {FontKind::small, L"Malgun Gothic", 12, 400},
      {FontKind::icon, L"Segoe MDL2 Assets", 15, 400},
  };
  for (const std::uint32_t dpi : {96u, 120u, 144u}) {
    SCOPED_TRACE(dpi);
    // Lives outside the inner block so that the raw handles can still be examined after the
    // FontSet is gone.
    std::vector<HFONT> made;
    {
      const FontSet fonts = create_fonts(dpi);
      for (const Expected& e : expected) {
        SCOPED_TRACE(static_cast<int>(e.kind));
        LOGFONTW logical{};
        ASSERT_EQ(GetObjectW(fonts.font(e.kind), sizeof logical, &logical), static_cast<int>(sizeof logical));
        // The 48 rounds to the nearest pixel: size 14 at 120 DPI is 17.5, and (14 * 120 + 48) / 96
        // gives 18, so lfHeight is -18. The division is unsigned, hence the cast before the minus
        // sign. A negative lfHeight asks for character height rather than cell height.
        EXPECT_EQ(logical.lfHeight, -static_cast<LONG>((e.size * dpi + 48) / 96));
        EXPECT_EQ(logical.lfWeight, e.weight);
        EXPECT_STREQ(logical.lfFaceName, e.face);
        EXPECT_EQ(logical.lfQuality, CLEARTYPE_QUALITY);
        EXPECT_EQ(logical.lfCharSet, DEFAULT_CHARSET);
        made.push_back(fonts.font(e.kind));
      }
    }
    // Dropping the set deleted every font.
    for (HFONT font : made) EXPECT_EQ(GetObjectType(font), 0u);
  }
}

TEST(CreateFonts, DeleteGdiObjectsEmptiesTheSetOnce) {
  FontSet fonts = create_fonts(96);
  // Copied out before the deletion, since the emptied set can no longer supply the handle to
  // check.
  const HFONT normal = fonts.font(FontKind::normal);
  delete_gdi_objects(fonts);
  EXPECT_TRUE(fonts.empty());
  EXPECT_EQ(GetObjectType(normal), 0u);
  delete_gdi_objects(fonts);  // nothing left to delete twice
}

TEST(ApplyControlFont, SetsTheFontAndKeepsTheIconFontForSidebarIconButtons) {
  const FontSet fonts = create_fonts(96);
  Parent parent;
  struct Case {
    int id;
    bool keeps_icon_font;
  };
  for (const Case c : {Case{250, true}, Case{1011, true}, Case{188, true}, Case{101, false}, Case{120, false}}) {
    SCOPED_TRACE(c.id);
    HWND button = parent.child(L"BUTTON", c.id, BS_OWNERDRAW);
    apply_control_font(fonts, button, FontKind::bold);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)), fonts.font(FontKind::bold));
    // The control's font and its GWLP_USERDATA slot are separate: WM_GETFONT must return the
    // requested bold font in each case, while the slot receives the icon font for ids with a
    // sidebar icon and stays null for the others. For mode and row buttons, paint() puts the mark
    // in that same slot.
    EXPECT_EQ(reinterpret_cast<HFONT>(GetWindowLongPtrW(button, GWLP_USERDATA)),
              c.keeps_icon_font ? fonts.font(FontKind::icon) : nullptr);
    DestroyWindow(button);
  }
}

TEST(ToWideNul, EndsInExactlyOneZero) {
  EXPECT_EQ(to_wide_nul(""), std::vector<wchar_t>{L'\0'});
  // The emoji U+1F600 lies beyond 16 bits and becomes the pair D83D DE00, so three characters give
  // four units plus the zero.
  EXPECT_EQ(to_wide_nul("가a😀"), (std::vector<wchar_t>{L'가', L'a', 0xD83D, 0xDE00, L'\0'}));
}

// Counts the WM_SETTEXT messages that reach the control subclassed with counting_proc.
int g_set_texts = 0;
WNDPROC g_original_proc = nullptr;
// A window procedure has no room for a context argument, so the counter and the previous procedure
// are globals. CallWindowProcW must do the forwarding, because the value SetWindowLongPtrW returns
// may be a special handle rather than a callable address; without forwarding, the control would
// never store its text.
LRESULT CALLBACK counting_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_SETTEXT) ++g_set_texts;
  return CallWindowProcW(g_original_proc, window, message, w, l);
}

TEST(SetControlText, WritesOnlyAChangedText) {
  Parent parent;
  HWND label = parent.child(L"STATIC", 103, 0, L"연결 대기 중");
  g_set_texts = 0;
  // Subclassing comes after creation, so the count covers just what set_control_text sends. It
  // then goes 0 for the same text, 1 for a new one, still 1 for its repeat, and 2 for clearing.
  g_original_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&counting_proc)));
  ASSERT_NE(g_original_proc, nullptr);
  int& set_texts = g_set_texts;
  set_control_text(parent.get(), 103, "연결 대기 중");
  EXPECT_EQ(set_texts, 0);
  set_control_text(parent.get(), 103, "연결됨 😀");
  EXPECT_EQ(set_texts, 1);
  EXPECT_EQ(get_control_text(label), "연결됨 😀");
  set_control_text(parent.get(), 103, "연결됨 😀");
  EXPECT_EQ(set_texts, 1);
  set_control_text(parent.get(), 103, "");
  EXPECT_EQ(set_texts, 2);
  EXPECT_EQ(get_control_text(label), "");
  set_control_text(parent.get(), 999, "no such control");  // nothing to write, no failure
}

TEST(GetControlText, ReplacesUnpairedSurrogates) {
  Parent parent;
  HWND edit = parent.child(L"EDIT", 181, ES_AUTOHSCROLL);
  struct Case {
    std::wstring units;
    std::string expected;
  };
  // The first literal is split because a hex escape takes as many hex digits as follow, and the
  // letter b is one. The rows cover a lone high unit in the middle, a lone low unit, a high unit
  // at the end, and a proper pair, which must survive as one character.
  const Case cases[] = {
      {L"a\xD800" L"b", "a\uFFFDb"},
      {L"\xDC00", "\uFFFD"},
      {L"끝\xD83D", "끝\uFFFD"},
      {L"\xD83D\xDE00", "😀"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetWindowTextW(edit, c.units.c_str()));
    EXPECT_EQ(get_control_text(edit), c.expected);
  }
  // A null window handle yields an empty string rather than an error.
  EXPECT_EQ(get_control_text(nullptr), "");
}

TEST(EnableControl, ActsOnlyOnAChange) {
  Parent parent;
  HWND button = parent.child(L"BUTTON", 120, BS_PUSHBUTTON);
  enable_control(parent.get(), 120, false);
  EXPECT_FALSE(IsWindowEnabled(button));
  // Repeating false must leave the button disabled, and the later true must still enable it.
  enable_control(parent.get(), 120, false);
  EXPECT_FALSE(IsWindowEnabled(button));
  enable_control(parent.get(), 120, true);
  EXPECT_TRUE(IsWindowEnabled(button));
}

std::wstring clipboard_text() {
  std::wstring text;
  // OpenClipboard fails while another window holds the clipboard, so a copy that forgot to close
  // it shows up as this marker instead of passing for an empty text.
  if (!OpenClipboard(nullptr)) return L"<not opened>";
  // The clipboard owns the returned handle, so it is locked and unlocked but not freed, and the
  // text is copied out before CloseClipboard. The assignment reads up to the terminating zero.
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = units;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

TEST(CopyTextToClipboard, KoreanTextComesBackAndTheClipboardIsClosed) {
  Parent parent;
  // The empty string comes second, so it has to displace the text left by the first round.
  for (const char* text : {"접속 코드 1234  5678 😀", ""}) {
    SCOPED_TRACE(text);
    copy_text_to_clipboard(parent.get(), text);
    std::vector<wchar_t> expected = to_wide_nul(text);
    EXPECT_EQ(clipboard_text(), std::wstring(expected.data()));
  }
}

TEST(CopyTextToClipboard, AClipboardHeldByAnotherWindowIsReported) {
  Parent parent;
  std::promise<void> opened;
  std::promise<void> done;
  // The holder needs a window and a thread of its own to count as a competing owner. The two
  // promises fix the order: the copy is tried only after the holder has made its OpenClipboard
  // call, and the holder closes only after the attempt is over.
  std::thread holder([&] {
    Parent other;
    const bool open = OpenClipboard(other.get()) != FALSE;
    opened.set_value();
    done.get_future().wait();
    if (open) CloseClipboard();
  });
  opened.get_future().wait();
  try {
    copy_text_to_clipboard(parent.get(), "복사");
    // ADD_FAILURE records the failure without leaving the test, so the holder below is still
    // released and joined; destroying a joinable std::thread would end the process.
    ADD_FAILURE() << "the copy succeeded while the clipboard was held";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "클립보드를 열 수 없습니다.");
  }
  done.set_value();
  holder.join();
  // With the clipboard free again the same call must work, which shows that the failed attempt
  // left nothing behind.
  copy_text_to_clipboard(parent.get(), "다시 복사");
  EXPECT_EQ(clipboard_text(), L"다시 복사");
}

// Paints button `id` of `width` x 40 pixels at 96 DPI into a canvas, its parent showing `page`.
struct Painted {
  COLORREF border;    // on the left edge, half-way down
  COLORREF fill;      // just inside the left edge, half-way down
  COLORREF corner;    // the item rectangle's top-left pixel
  int text_pixels;    // pixels of the expected text colour
  int text_left;      // the first and last column holding one (-1 when none)
  int text_right;
};

// Rows are filled by position, so the order of the fields matters. The text colour has a second
// role: it is the colour paint() searches the canvas for.
struct ButtonCase {
  const char* what;
  int id;
  std::wstring caption;
  bool enabled = true;
  bool pressed = false;
  LONG_PTR marked = 0;
  // No sidebar entry has page 255, so by default no button counts as the current one.
  LONG_PTR page = 255;
  COLORREF text, border, fill;
};

// Draws one button off-screen by building the DRAWITEMSTRUCT that Windows would send with
// WM_DRAWITEM. The inputs travel by separate routes: the page in the parent's GWLP_USERDATA, the
// mark in the button's own, the enabled state through EnableWindow, and pressed or focused through
// itemState.
Painted paint(const Parent& parent, const ButtonCase& c, const FontSet& fonts, UINT extra_state = 0, int width = 200) {
  SetWindowLongPtrW(parent.get(), GWLP_USERDATA, c.page);
  HWND button = parent.child(L"BUTTON", c.id, BS_OWNERDRAW, c.caption.c_str());
  // The large bold title font gives strokes thick enough to contain pixels of the exact text
  // colour, not just blended edge pixels.
  SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.font(FontKind::title)), FALSE);
  if (c.marked != 0) SetWindowLongPtrW(button, GWLP_USERDATA, c.marked);
  EnableWindow(button, c.enabled);
  // The canvas is 20 pixels larger than the button each way, leaving a 10 pixel margin around the
  // item rectangle where stray painting would be visible.
  Canvas canvas(width + 20, 60);
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_BUTTON;
  item.CtlID = static_cast<UINT>(c.id);
  item.itemAction = ODA_DRAWENTIRE;
  item.itemState = (c.pressed ? ODS_SELECTED : 0) | extra_state;
  item.hwndItem = button;
  item.hDC = canvas.dc();
  item.rcItem = {10, 10, 10 + width, 50};
  draw_owner_button(item, parent.get());
  DestroyWindow(button);
  // The button spans rows 10 to 49, so row 30 is half-way down; column 10 is its left edge and
  // column 12 lies just inside the border.
  Painted painted{canvas.at(10, 30), canvas.at(12, 30), canvas.at(10, 10), canvas.count(c.text), -1, -1};
  // Columns form the outer loop, so the first match is the leftmost column and the last match the
  // rightmost.
  for (int x = 0; x < width + 20; ++x) {
    for (int y = 0; y < 60; ++y) {
      if (canvas.at(x, y) != c.text) continue;
      if (painted.text_left < 0) painted.text_left = x;
      painted.text_right = x;
    }
  }
  return painted;
}

TEST(DrawOwnerButton, PaintsEachRoleInItsColours) {
  const FontSet fonts = create_fonts(96);
  Parent parent;
  const ButtonCase cases[] = {
      {"sidebar", 101, L"■", true, false, 0, 255, hex(0xFFFFFF), hex(0x192F56), hex(0x192F56)},
      {"sidebar disabled", 101, L"■", false, false, 0, 255, hex(0xA6C8FF), hex(0x192F56), hex(0x192F56)},
      {"sidebar pressed", 116, L"■", true, true, 0, 255, hex(0xFFFFFF), hex(0x305393), hex(0x305393)},
      {"sidebar current page", 251, L"■", true, false, 0, 8, hex(0xFFFFFF), hex(0x305393), hex(0x305393)},
      {"sidebar other page", 251, L"■", true, false, 0, 3, hex(0xFFFFFF), hex(0x192F56), hex(0x192F56)},
      {"viewer sidebar", 1029, L"■", true, false, 0, 255, hex(0xFFFFFF), hex(0x192F56), hex(0x192F56)},
      {"disabled", 120, L"■", false, false, 0, 255, hex(0x5E6D85), hex(0xDFE6F0), hex(0xEDF1F8)},
      {"danger", 142, L"■", true, false, 0, 255, hex(0x973729), hex(0xEFCEC8), hex(0xFEEEEC)},
      {"viewer danger", 1014, L"■", true, false, 0, 255, hex(0x973729), hex(0xEFCEC8), hex(0xFEEEEC)},
      {"primary", 263, L"■", true, false, 0, 255, hex(0xFFFFFF), hex(0x2459C4), hex(0x2459C4)},
      {"primary pressed", 120, L"■", true, true, 0, 255, hex(0xFFFFFF), hex(0x192F56), hex(0x192F56)},
      {"link", 105, L"■", true, false, 0, 255, hex(0x465978), hex(0xF3F6FB), hex(0xF3F6FB)},
      {"secondary", 164, L"■", true, false, 0, 255, hex(0x172B4D), hex(0xCAD5E7), hex(0xFFFFFF)},
      {"secondary pressed", 164, L"■", true, true, 0, 255, hex(0x172B4D), hex(0x2459C4), hex(0xE8F0FF)},
      {"mode chosen", 111, L"■", true, false, 1, 255, hex(0x2459C4), hex(0x2459C4), hex(0xE8F0FF)},
      {"mode chosen though disabled", 259, L"■", false, false, 1, 255, hex(0x2459C4), hex(0x2459C4), hex(0xE8F0FF)},
      {"mode not chosen", 259, L"■", true, false, 0, 255, hex(0x465978), hex(0xF3F6FB), hex(0xF3F6FB)},
      {"selected row", 343, L"■", true, false, 1, 255, hex(0x2459C4), hex(0x2459C4), hex(0xE8F0FF)},
      {"row not selected", 343, L"■", true, false, 0, 255, hex(0x172B4D), hex(0xCAD5E7), hex(0xFFFFFF)},
      {"favourite star", 312, L"★", true, false, 0, 255, hex(0x9E6700), hex(0xCAD5E7), hex(0xFFFFFF)},
      {"star not set", 362, L"☆", true, false, 0, 255, hex(0x172B4D), hex(0xCAD5E7), hex(0xFFFFFF)},
  };
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Painted painted = paint(parent, c, fonts);
    EXPECT_EQ(painted.border, c.border);
    EXPECT_EQ(painted.fill, c.fill);
    EXPECT_GT(painted.text_pixels, 0) << "no caption pixel in the text colour";
    // Only sidebar buttons paint the corners outside the rounded rectangle.
    if (c.id == 101 || c.id == 116 || c.id == 251 || c.id == 1029) {
      // The corner has the sidebar's base colour even for 116 and 251, whose own fill is 0x305393
      // when pressed or current.
      EXPECT_EQ(painted.corner, hex(0x192F56));
    } else {
      EXPECT_EQ(painted.corner, RGB(1, 2, 3));
    }
  }
}

// Sidebar and address-book row captions start 11 pixels in; all others are centred.
TEST(DrawOwnerButton, PlacesTheCaptionByRole) {
  const FontSet fonts = create_fonts(96);
  Parent parent;
  struct Case {
    ButtonCase button;
    bool left_aligned;
  };
  const Case cases[] = {
      {{"sidebar", 101, L"■", true, false, 0, 255, hex(0xFFFFFF), 0, 0}, true},
      {{"row", 333, L"■", true, false, 0, 255, hex(0x172B4D), 0, 0}, true},
      {{"secondary", 164, L"■", true, false, 0, 255, hex(0x172B4D), 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button.what);
    const Painted painted = paint(parent, c.button, fonts);
    // With no matching pixel the column is -1, and the position checks below would mean nothing.
    ASSERT_GE(painted.text_left, 0);
    if (c.left_aligned) {
      // The button starts at column 10, so an inset of 11 puts the caption at column 21 or later;
      // one glyph must then end before column 61, well left of the centre.
      EXPECT_GE(painted.text_left, 10 + 11);
      EXPECT_LT(painted.text_right, 10 + 11 + 40);
    } else {
      // Column 110 is the middle of the 200 pixel button (10 + 100), and a centred glyph has to
      // reach across it.
      EXPECT_LT(painted.text_left, 110);
      EXPECT_GT(painted.text_right, 110);
    }
  }
}

TEST(DrawOwnerButton, FocusKeepsTheCurrentSidebarStyle) {
  const FontSet fonts = create_fonts(96);
  Parent parent;
  // Page 0 belongs to id 250, so the button is current and must keep the lighter fill when
  // ODS_FOCUS is added.
  const ButtonCase current{"", 250, L"", true, false, 0, 0, hex(0xFFFFFF), hex(0x305393), hex(0x305393)};
  const Painted painted = paint(parent, current, fonts, ODS_FOCUS);
  EXPECT_EQ(painted.fill, hex(0x305393));
}

// Pixels of a colour inside the rectangle [left, right) x [top, bottom).
int count_in(const Canvas& canvas, COLORREF colour, int left, int top, int right, int bottom) {
  int n = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) n += canvas.at(x, y) == colour;
  }
  return n;
}

TEST(DrawGlyph, PaintsTheRelayBadge) {
  const FontSet fonts = create_fonts(96);
  for (const std::uint32_t dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    const int s = static_cast<int>(dpi);
    // At 96 DPI the badge measures 64 x 22 pixels, at 144 DPI 96 x 34. The half-height is rounded
    // before doubling (16.5 becomes 17), so the height is always even.
    const RECT badge{4, 4, 4 + (4 * s + 3) / 6, 4 + 2 * ((11 * s + 48) / 96)};
    Canvas canvas(badge.right + 8, badge.bottom + 8);
    draw_glyph(canvas.dc(), badge, dpi, fonts.font(FontKind::small));
    const int middle = (badge.top + badge.bottom) / 2;
    // These literals are raw COLORREF values with blue first: 0xA69744 is the colour written
    // elsewhere as hex(0x4497A6).
    EXPECT_EQ(canvas.at(badge.left, middle), static_cast<COLORREF>(0xA69744));
    EXPECT_EQ(canvas.at(badge.left + 2, middle), static_cast<COLORREF>(0x644D11));
    EXPECT_EQ(canvas.at(badge.right + 2, middle), RGB(1, 2, 3)) << "painted outside its rectangle";
    EXPECT_EQ(canvas.at(badge.left, badge.top), RGB(1, 2, 3)) << "the corner is not rounded";
    // Twelve scaled pixels along, the top edge is past the rounding, so the border colour appears
    // there although the corner itself is bare.
    EXPECT_EQ(canvas.at(badge.left + (12 * s + 48) / 96, badge.top), static_cast<COLORREF>(0xA69744));
    // The network mark's dots sit at the three points.
    const auto at = [&](int x, int y) { return canvas.at(badge.left + (x * s + 48) / 96, badge.top + (y * s + 48) / 96); };
    EXPECT_EQ(at(7, 14), hex(0x77F1D9));
    EXPECT_EQ(at(13, 8), hex(0x77F1D9));
    EXPECT_EQ(at(19, 14), hex(0x77F1D9));
    // "TURN" in white right of the mark.
    EXPECT_GT(count_in(canvas, RGB(255, 255, 255), badge.left + (22 * s + 48) / 96, badge.top, badge.right, badge.bottom), 0);
    // Black is the text colour of a new device context, so seeing it again shows that the white
    // used for the lettering was undone.
    EXPECT_EQ(GetTextColor(canvas.dc()), RGB(0, 0, 0)) << "the device context was not restored";
  }
}

// The badge ends 5 pixels before the right edge of a wide button and is centred in a narrow one,
// which then shows no caption.
TEST(DrawOwnerButton, TheRelayedDiagnosticsButtonShowsTheBadge) {
  const FontSet fonts = create_fonts(96);
  Parent parent;
  struct Case {
    int id;
    std::wstring caption;
    int width;
    int badge_left;  // -1: no badge
  };
  // This is 64 pixels, so the wide button expects its badge in columns 141 to 204 and the 100
  // pixel one in columns 28 to 91. The last two rows get no badge: one lacks the relay wording,
  // the other has it on an ordinary button.
  const int badge_width = (4 * 96 + 3) / 6;
  const Case cases[] = {
      {188, L"연결 진단 · TURN 중계 중", 200, 10 + 200 - 5 - badge_width},
      {1004, L"연결 진단 · TURN 중계 중", 100, 10 + (100 - badge_width) / 2},
      {188, L"연결 진단", 200, -1},
      {120, L"연결 진단 · TURN 중계 중", 200, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The badge's border colour marks its left and right edges.
    ButtonCase button{"", c.id, c.caption, true, false, 0, 255, hex(0x4497A6), 0, 0};
    const Painted painted = paint(parent, button, fonts, 0, c.width);
    EXPECT_EQ(painted.text_left, c.badge_left);
    if (c.badge_left < 0) continue;
    EXPECT_EQ(painted.text_right, c.badge_left + badge_width - 1);
    // The white caption "연결 진단" stands before the badge, unless the button is too narrow for
    // it; "TURN" inside the badge is white too.
    button.text = hex(0xFFFFFF);
    const Painted caption = paint(parent, button, fonts, 0, c.width);
    // White in the wide button must begin left of the badge. In the narrow one the first white
    // pixel can only come from the badge's lettering, so it must not lie before the badge.
    if (c.width >= 130) {
      EXPECT_LT(caption.text_left, c.badge_left) << "no caption before the badge";
    } else {
      EXPECT_GE(caption.text_left, c.badge_left) << "a caption in a narrow button";
    }
  }
}

TEST(GdiObject, DeletesItsObjectOnce) {
  GdiObject holder(CreateSolidBrush(RGB(1, 2, 3)));
  const HGDIOBJ brush = holder.get();
  ASSERT_EQ(GetObjectType(brush), static_cast<DWORD>(OBJ_BRUSH));
  GdiObject moved = std::move(holder);
  // The moved-from holder must be empty, otherwise two owners would delete the same brush.
  EXPECT_TRUE(holder.empty());
  EXPECT_EQ(GetObjectType(brush), static_cast<DWORD>(OBJ_BRUSH)) << "a move must not delete";
  release_gdi_object(moved);
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(GetObjectType(brush), 0u);
  // A second release finds an empty holder and must simply do nothing.
  release_gdi_object(moved);
}

// Whether `window` has kProfileChangedMessage waiting (the windows belong to this thread).
bool profile_notice_waiting(HWND window) {
  MSG message;
  // The filter lets through this one message, and PM_REMOVE takes it off the queue, so a second
  // call reports false unless another notice was posted. The parameters are read only when a
  // message was found, since the structure is otherwise unset.
  return PeekMessageW(&message, window, kProfileChangedMessage, kProfileChangedMessage, PM_REMOVE) != FALSE &&
         message.wParam == 0 && message.lParam == 0;
}

TEST(BroadcastProfileChanged, ReachesEveryOtherMainWindow) {
  static const ATOM kMainClass = qb::test::register_window_class(kMainWindowClass);
  ASSERT_NE(kMainClass, 0);
  HWND windows[3];
  for (HWND& window : windows) {
    window = CreateWindowExW(0, MAKEINTATOM(kMainClass), L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
  }
  Parent not_main;
  // The sender is the middle of three windows, so the search for the others must carry on past it
  // in either direction. The window of another class checks that the notice goes by class.
  broadcast_profile_changed(windows[1]);
  EXPECT_TRUE(profile_notice_waiting(windows[0]));
  EXPECT_FALSE(profile_notice_waiting(windows[1])) << "the own window was told";
  EXPECT_TRUE(profile_notice_waiting(windows[2]));
  EXPECT_FALSE(profile_notice_waiting(not_main.get()));
  for (HWND window : windows) DestroyWindow(window);
}

// The width of an icon's colour bitmap.
int icon_width(HICON icon) {
  ICONINFO info{};
  // Returning 0 makes a bad icon handle fail the size comparison, as no system icon size is 0.
  if (!GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  // A black-and-white icon has no colour bitmap, and its mask has the same width. GetIconInfo
  // hands out fresh bitmaps that the caller must delete, hence the two calls below.
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

// The program's executables carry the icon; the window gets it at the system's two icon sizes.
TEST(SetWindowIcons, TakesBothSizesFromTheProgramsIconResource) {
  // Loading as a data file maps the executable for its resources without running any of its code.
  HMODULE program = LoadLibraryExW(qb::test::testserver_exe().wstring().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr);
  {
    // The inner block destroys both windows before FreeLibrary unloads the module their icons came
    // from.
    Parent window;
    set_window_icons(window.get(), program);
    const auto big = reinterpret_cast<HICON>(SendMessageW(window.get(), WM_GETICON, ICON_BIG, 0));
    const auto small = reinterpret_cast<HICON>(SendMessageW(window.get(), WM_GETICON, ICON_SMALL, 0));
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    // The expected sizes follow the window's own DPI, not a fixed 32 and 16.
    const UINT dpi = GetDpiForWindow(window.get());
    EXPECT_EQ(icon_width(big), GetSystemMetricsForDpi(SM_CXICON, dpi));
    EXPECT_EQ(icon_width(small), GetSystemMetricsForDpi(SM_CXSMICON, dpi));

    // A module without the resource leaves the icons alone.
    Parent other;
    set_window_icons(other.get(), GetModuleHandleW(nullptr));
    EXPECT_EQ(SendMessageW(other.get(), WM_GETICON, ICON_BIG, 0), 0);
  }
  FreeLibrary(program);
}

}  // namespace
}  // namespace qb::ui
