// The main window's and the viewer's fonts: one set of seven per DPI, and how controls get them.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>

#include "ui/native/font_kind.h"

namespace qb::ui {

// Seven fonts made for one DPI, deleted together when the set is dropped.
class FontSet {
 public:
  static constexpr std::size_t kSize = 7;

  FontSet() = default;
  explicit FontSet(std::array<HFONT, kSize> fonts) : fonts_(fonts) {}
  FontSet(FontSet&& other) noexcept;
  FontSet& operator=(FontSet&& other) noexcept;
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;
  ~FontSet();

  HFONT font(FontKind kind) const { return fonts_[static_cast<std::size_t>(kind)]; }
  bool empty() const { return fonts_[0] == nullptr; }

 private:
  friend void delete_gdi_objects(FontSet& fonts);
  std::array<HFONT, kSize> fonts_{};
};

// The seven fonts at `dpi` (Malgun Gothic 14/14 bold/22 bold/12, Segoe UI 19 bold, Consolas 31,
// Segoe MDL2 Assets 15 for the sidebar icons), or Error("화면 글꼴을 만들 수 없습니다."), in which
// case none is left behind.
FontSet create_fonts(std::uint32_t dpi);

// Deletes every font of the set and leaves it empty.
void delete_gdi_objects(FontSet& fonts);

// Gives `control` the font of `kind` (redrawing it). A sidebar button with an icon also keeps the
// icon font in its GWLP_USERDATA, where draw_owner_button finds it: the set must outlive it.
void apply_control_font(const FontSet& fonts, HWND control, FontKind kind);

}  // namespace qb::ui
