/*
 * Creates, owns and hands out the fonts for one DPI. create_fonts walks the specification table in
 * FontKind order, so a font's index in the set is its kind. Controls receive bare handles without
 * ownership, so a set has to stay alive while controls still draw with it.
 */
#include "ui/native/fonts_win.h"

#include <utility>

#include "base/dpi_scale.h"
#include "base/error.h"
#include "ui/native/button_style.h"

namespace qb::ui {
namespace {

struct FontSpec {
  const wchar_t* face;
  int size;  // character height in pixels at 96 DPI
  int weight;
};

// In FontKind order.
constexpr std::array<FontSpec, FontSet::kSize> kFontSpecs{{
    {L"Malgun Gothic", 14, 400},
    {L"Malgun Gothic", 14, 700},
    {L"Malgun Gothic", 22, 700},
    {L"Segoe UI", 19, 700},
    {L"Consolas", 31, 600},
    {L"Malgun Gothic", 12, 400},
    {L"Segoe MDL2 Assets", 15, 400},
}};

// Nulling each handle makes a second call harmless, for instance when the destructor follows
// delete_gdi_objects.
void delete_fonts(std::array<HFONT, FontSet::kSize>& fonts) {
  for (HFONT& font : fonts) {
    if (font != nullptr) DeleteObject(font);
    font = nullptr;
  }
}

}  // namespace

// The exchange leaves the source all null, so its destructor deletes nothing.
FontSet::FontSet(FontSet&& other) noexcept : fonts_(std::exchange(other.fonts_, {})) {}

FontSet& FontSet::operator=(FontSet&& other) noexcept {
  if (this != &other) {
    delete_fonts(fonts_);
    fonts_ = std::exchange(other.fonts_, {});
  }
  return *this;
}

FontSet::~FontSet() { delete_fonts(fonts_); }

FontSet create_fonts(std::uint32_t dpi) {
  std::array<HFONT, FontSet::kSize> fonts{};
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    const FontSpec& spec = kFontSpecs[i];
    // A negative height asks for the character height rather than the cell height.
    fonts[i] = CreateFontW(-scale_length(spec.size, dpi), 0, 0, 0, spec.weight, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, spec.face);
    // The array starts out null, so if the fourth font fails, the three already made are deleted
    // and the other slots are skipped.
    if (fonts[i] == nullptr) {
      delete_fonts(fonts);
      throw Error("화면 글꼴을 만들 수 없습니다.");
    }
  }
  return FontSet(fonts);
}

void delete_gdi_objects(FontSet& fonts) { delete_fonts(fonts.fonts_); }

void apply_control_font(const FontSet& fonts, HWND control, FontKind kind) {
  // WM_SETFONT carries a single font, so the icon font travels in the user data. Other buttons are
  // left alone because a nonzero value there marks them as chosen.
  if (has_sidebar_icon(GetDlgCtrlID(control))) {
    SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(fonts.font(FontKind::icon)));
  }
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.font(kind)), TRUE);
}

}  // namespace qb::ui
