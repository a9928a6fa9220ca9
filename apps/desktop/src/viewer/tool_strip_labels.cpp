/*
 * Derives button texts and enabled states from the host's view, the session's control row and the
 * transfer status. Each function works from its arguments alone, so the caller can recompute after
 * a change and compare. The monitor and quality labels rely on the position and preset helpers of
 * the viewer commands.
 */
#include "viewer/tool_strip_labels.h"

#include <charconv>

namespace qb::viewer {
namespace {

constexpr std::string_view kHeightLimits[] = {"720p", "1080p", "1440p", "4K"};

}  // namespace

// The order of the tests is the priority: holding control outranks a pending request, which
// outranks a pause. A missing row uses cleared flags for the label but can never be usable.
ButtonState control_button(const std::optional<ControlRow>& row, bool others, bool control_requested, bool paused) {
  const ControlRow r = row.value_or(ControlRow{});
  const bool usable = row.has_value() && r.input_open && !paused;
  if (r.has_control && !others) return {"제어 중", false};
  if (r.has_control) return {"조작 넘기기", usable};
  if (control_requested) return {"승인 대기 중", false};
  if (paused) return {"일시정지 중", false};
  if (r.one_step) return {"참여 중", false};
  return {"제어 요청", usable};
}

std::string transfer_button_label(bool busy, std::string_view status) {
  const std::string plain = "파일 전송";
  if (!busy) return plain;
  const std::size_t percent = status.find('%');
  if (percent == std::string_view::npos) return plain;
  // The test for 0 prevents percent - 1 from wrapping. In "a.zip +37% sent" the word starts after
  // the blank, is cut to "+37" and yields 37.
  const std::size_t blank = status.rfind(' ', percent == 0 ? 0 : percent - 1);
  std::string_view word = status.substr(blank == std::string_view::npos ? 0 : blank + 1);
  word = word.substr(0, word.find('%'));
  if (word.starts_with('+')) word.remove_prefix(1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be a number, so "3.5", "-5" and "256" all fall back to the plain label.
  if (word.empty() || error != std::errc() || end != word.data() + word.size() || value > 255) return plain;
  return plain + " " + std::to_string(value) + "%";
}

std::string_view sharp_button_label(const std::optional<HostView>& host) {
  return host && host->quality == 2 ? "자동으로" : "선명하게";
}

std::optional<std::string> monitor_button_label(const HostView& host) {
  const auto position = selected_position(host);
  if (!position) return std::nullopt;
  if (host.items.size() == 2) return "모니터 " + std::to_string(*position == 1 ? 2 : 1) + " 보기";
  return "모니터 " + std::to_string(*position) + "  ▾";
}

std::string quality_button_label(const HostView& host) {
  if (!host.quality) return host.sharp ? "선명 · 1080p  ▾" : "자동 · 720p  ▾";
  const std::uint8_t preset = *host.quality < 4 ? *host.quality : 1;
  // Only the height is limited on a console host: preset 3 keeps its own name but shows 1080p.
  // Presets of 4 or more were already read as 1.
  const std::uint8_t limit = host.console && preset > 1 ? 1 : preset;
  return std::string(quality_short_name(preset)) + " · " + std::string(kHeightLimits[limit]) + "  ▾";
}

std::string_view diagnostics_button_label(bool relayed) { return relayed ? "연결 진단 · TURN 중계 중" : "연결 진단"; }

std::string_view customer_window_label(bool minimised) { return minimised ? "고객 창 복원" : "고객 창 최소화"; }

}  // namespace qb::viewer
