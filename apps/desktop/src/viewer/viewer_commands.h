// The viewer's commands as the operator meets them: the host state the menus and the title are
// built from, the quality tables, the items of the menu bar's two menus, the window titles and
// the texts of the messages the commands send. Pure; the window code turns them into menus and
// session entries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "screen/monitors.h"

namespace qb::viewer {

// Command identifiers beyond the tool strip's own (whose identifiers are their commands).
namespace command {
inline constexpr std::uint16_t kPointing = 1001;
inline constexpr std::uint16_t kQualityAuto = 1002;
inline constexpr std::uint16_t kQualitySharp = 1003;
inline constexpr std::uint16_t kDiagnostics = 1004;
inline constexpr std::uint16_t kSecureAttention = 1005;
inline constexpr std::uint16_t kQualityEco = 1006;
inline constexpr std::uint16_t kQualityOriginal = 1007;
inline constexpr std::uint16_t kRefresh = 1008;
inline constexpr std::uint16_t kMonitorButton = 1010;
inline constexpr std::uint16_t kQualityButton = 1011;
inline constexpr std::uint16_t kControl = 1012;
inline constexpr std::uint16_t kFiles = 1013;
inline constexpr std::uint16_t kEndSupport = 1014;
inline constexpr std::uint16_t kStripHandle = 1015;
inline constexpr std::uint16_t kZoomButton = 1016;
inline constexpr std::uint16_t kFullScreen = 1025;
inline constexpr std::uint16_t kSharpToggle = 1026;
inline constexpr std::uint16_t kNotes = 1027;
inline constexpr std::uint16_t kPanelHandle = 1028;
inline constexpr std::uint16_t kCustomerWindow = 1029;
inline constexpr std::uint16_t kSaveNotes = 1040;
inline constexpr std::uint16_t kNewSupportWindow = 106;
inline constexpr std::uint16_t kStopConnection = 142;  // the main window's
}  // namespace command

// The host's latest state as the viewer reads it from the host's monitor list.
struct VideoSummary {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t kbps = 0;
  std::uint64_t fps = 0;
  bool operator==(const VideoSummary&) const = default;
};
struct HostView {
  std::vector<screen::Monitor> items;
  std::string selected;
  std::optional<std::uint32_t> since;
  std::optional<std::uint8_t> quality;  // preset 0 eco .. 3 original; none when the host sent none
  std::optional<VideoSummary> video;
  bool paused = false;
  bool sharp = false;
  bool tools = false;
  bool console = false;
  std::optional<bool> support_minimized;
  bool operator==(const HostView&) const = default;
};

// The preset's name in the "quality" message ("eco", "auto", "sharp", "original") and its short
// label ("절약", "자동", "선명", "원본").
std::string_view quality_mode(std::uint8_t preset);
std::string_view quality_short_name(std::uint8_t preset);

struct QualityItem {
  std::string_view label;
  std::uint16_t command = 0;
  std::uint8_t preset = 0;
};
// The quality choices the host offers: all four; eco and auto on a console host; auto and sharp
// at 720p and 1080p when it reported no quality (which wins over the console table).
std::span<const QualityItem> quality_table(const HostView& host);
// The item of `command` in the applicable table, none when the table has no such item.
std::optional<QualityItem> find_quality_item(const HostView& host, std::uint16_t command);
// Whether a quality pop-up checks `item`: the host's preset, or by the sharp flag when the host
// reported none.
bool quality_item_checked(const HostView& host, const QualityItem& item);
// What the sharp toggle becomes: auto while the host is at sharp, else sharp.
std::uint16_t sharp_toggle_target(const HostView& host);

struct MenuItem {
  std::uint16_t command = 0;
  std::string label;
  bool operator==(const MenuItem&) const = default;
};
// "모니터 선택": one item per monitor, identifiers 1..n.
std::vector<MenuItem> monitor_menu_items(const HostView& host);
// Position (1-based) of the selected monitor, none when no monitor has the selected id.
std::optional<std::size_t> selected_position(const HostView& host);
// "상담 도구", built once per stream from the host's first state. The zoom items and full screen
// come only with a main window.
std::vector<MenuItem> tool_menu_items(const HostView& host, bool main_window);

// The pass-control pop-up's item for another operator: "{name} · {id} 님에게 넘기기" with every "&"
// of the name doubled (so that it shows) and the id cut to its first four bytes unless that
// would split a character.
std::string pass_item_label(std::string_view name, std::string_view id);

// The window titles.
std::string base_title(std::string_view name);         // "Quillbeam · 고객 " + name
std::string connecting_title(std::string_view base);   // while a stream starts
std::string reconnecting_title(std::string_view base); // after a stream ended
std::string pointing_title(std::string_view base);
std::string switching_title(std::string_view base);
// The title for a new host state, none when no monitor has the selected id.
std::optional<std::string> host_title(std::string_view base, const HostView& host);

// The messages commands send to the host.
nlohmann::json quality_message(std::uint8_t preset);
nlohmann::json visibility_message(bool hidden);
// Ctrl+Alt+Delete for a console host; it carries the epoch like every message that acts on the
// other PC, or the session's epoch gate would drop it while someone holds control.
nlohmann::json secure_attention_message(std::uint32_t frame, std::uint64_t epoch);
nlohmann::json support_window_message(bool minimize, std::uint32_t frame, std::uint64_t epoch);

}  // namespace qb::viewer
