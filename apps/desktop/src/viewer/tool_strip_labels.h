// What the tool strip's buttons read and whether they can be pressed, from the session's view
// of the host and the host's own state. Pure; the window code writes the results into the
// buttons when they differ.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/viewer_commands.h"

namespace qb::viewer {

struct ButtonState {
  std::string label;
  bool enabled = false;
  bool operator==(const ButtonState&) const = default;
};

// The host's row in the session as the control button needs it.
struct ControlRow {
  bool has_control = false;
  bool input_open = false;
  bool one_step = false;
};
// The control button (1012): "제어 요청", "제어 중", "조작 넘기기", "승인 대기 중", "일시정지 중" or
// "참여 중". Without a row the labels follow a row whose flags are all clear and it is disabled.
ButtonState control_button(const std::optional<ControlRow>& row, bool others, bool control_requested, bool paused);

// The file-transfer button's label: while busy "파일 전송 37%" with the whole number 0..255 (an
// optional "+" before it) that stands as the blank-separated word right before the status's first
// "%", else "파일 전송".
std::string transfer_button_label(bool busy, std::string_view status);

// The sharp button (1026): "자동으로" while the host is at sharp, else "선명하게".
std::string_view sharp_button_label(const std::optional<HostView>& host);

// The monitor button (1010): with two monitors "모니터 2 보기" naming the other one, else
// "모니터 1  ▾" naming the selected one; none when the selected monitor is not listed.
std::optional<std::string> monitor_button_label(const HostView& host);

// The quality button (1011): "자동 · 1080p  ▾" from the host's preset and its height limit (at
// most 1080p on a console host); "선명 · 1080p  ▾" or "자동 · 720p  ▾" by the sharp flag when the
// host sent no quality.
std::string quality_button_label(const HostView& host);

// The diagnostics button (1004) over a relayed connection says so.
std::string_view diagnostics_button_label(bool relayed);

// The customer-window button (1029).
std::string_view customer_window_label(bool minimised);

}  // namespace qb::viewer
