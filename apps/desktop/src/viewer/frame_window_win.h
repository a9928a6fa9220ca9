// The viewer's frame-buffer window ("Quillbeam.Viewer"): a resizable top-level window that shows
// a 32-bit picture fitted into its client area, remembers the last menu item chosen, keeps the
// keyboard and mouse state between pumps, knows whether it is still open and paces its updates.
// The viewer's hooks subclass it; without them it paints the picture itself.
#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb::viewer {

inline constexpr wchar_t kViewerWindowClass[] = L"Quillbeam.Viewer";

class FrameWindow {
 public:
  // Creates and shows the window with a client area of width x height. Throws Error
  // "영상 창을 만들 수 없습니다." over the system's reason.
  FrameWindow(const std::string& title, int width, int height);
  ~FrameWindow();
  FrameWindow(const FrameWindow&) = delete;
  FrameWindow& operator=(const FrameWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  // False once the window was destroyed (closed by the user, or by the session).
  bool is_open() const { return hwnd_ != nullptr; }
  void set_title(const std::string& title);

  // Takes a copy of a width x height picture (0x00RRGGBB rows, top first) to show and repaints at
  // the next pump. Throws Error when the buffer is shorter than its size says.
  void update(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t length);
  // Reads the keyboard and mouse state for this round, dispatches every waiting message of the
  // thread, then waits until one update interval has passed since the previous pump.
  void pump();
  // Updates no more often than once per `interval`.
  void limit_update_rate(std::chrono::nanoseconds interval) { interval_ = interval; }

  // The last menu-bar item chosen since the previous call, forgotten once read.
  std::optional<std::uint16_t> take_menu_choice();
  bool key_down(int virtual_key) const;
  // The key went down during the last pump.
  bool key_pressed(int virtual_key) const;
  bool any_key_down() const;
  bool left_button_down() const { return buttons_[0]; }
  bool right_button_down() const { return buttons_[1]; }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void paint(HDC dc);

  HWND hwnd_ = nullptr;
  std::vector<std::uint32_t> picture_;
  std::uint32_t picture_width_ = 0;
  std::uint32_t picture_height_ = 0;
  std::optional<std::uint16_t> menu_choice_;
  std::array<bool, 256> keys_{};
  std::array<bool, 256> went_down_{};
  std::array<bool, 256> pressed_{};
  std::array<bool, 3> buttons_{};
  std::chrono::nanoseconds interval_{0};
  std::chrono::steady_clock::time_point last_pump_{};
};

// Fills `rect` of `dc` with a colour given as 0x00RRGGBB.
void fill_rgb(HDC dc, const RECT& rect, std::uint32_t rgb);
// Draws a width x height 32-bit picture into the destination rectangle, halftoned when shrunk.
void draw_picture(HDC dc, const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, int x, int y,
                  int shown_width, int shown_height);

}  // namespace qb::viewer
