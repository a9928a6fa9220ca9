/*
 * Translates one HostView snapshot into menus, window titles and JSON messages. quality_table
 * picks the choices that fit the host, and both the tool menu and the command lookup go through
 * it, so a quality item on the menu resolves as long as the host state selects the same table.
 * selected_position supplies the monitor number for titles and labels. The message builders only
 * return JSON; sending is left to the caller.
 */
#include "viewer/viewer_commands.h"

#include <cstdio>

#include "viewer/presentation_geometry.h"

namespace qb::viewer {
namespace {

// Indexed by preset, as is kShortNames, so the order must stay 0 to 3 in both.
constexpr std::string_view kModes[] = {"eco", "auto", "sharp", "original"};
constexpr std::string_view kShortNames[] = {"절약", "자동", "선명", "원본"};

constexpr QualityItem kFullTable[] = {{"절약 · 최대 720p", command::kQualityEco, 0},
                                      {"자동 · 최대 1080p", command::kQualityAuto, 1},
                                      {"선명 · 최대 1440p", command::kQualitySharp, 2},
                                      {"원본 · 최대 4K", command::kQualityOriginal, 3}};
constexpr QualityItem kConsoleTable[] = {{"절약 · 최대 720p", command::kQualityEco, 0},
                                         {"자동 · 최대 1080p", command::kQualityAuto, 1}};
// The heights in these labels are lower than in the full table, but the commands and presets are
// the same ones.
constexpr QualityItem kUnknownTable[] = {{"자동 · 최대 720p", command::kQualityAuto, 1},
                                         {"선명 · 최대 1080p", command::kQualitySharp, 2}};

constexpr std::uint8_t kSharp = 2;

}  // namespace

// Presets of 4 and above give an empty view instead of reading past the table.
std::string_view quality_mode(std::uint8_t preset) { return preset < 4 ? kModes[preset] : std::string_view(); }

std::string_view quality_short_name(std::uint8_t preset) {
  return preset < 4 ? kShortNames[preset] : std::string_view();
}

std::span<const QualityItem> quality_table(const HostView& host) {
  // Tested before console, so a console host without a quality gets this table. The spans point at
  // constant arrays and stay valid after the call.
  if (!host.quality) return kUnknownTable;
  if (host.console) return kConsoleTable;
  return kFullTable;
}

// A command the host does not offer finds nothing, such as kQualityOriginal on a console host.
std::optional<QualityItem> find_quality_item(const HostView& host, std::uint16_t command) {
  for (const QualityItem& item : quality_table(host)) {
    if (item.command == command) return item;
  }
  return std::nullopt;
}

bool quality_item_checked(const HostView& host, const QualityItem& item) {
  // Nothing is checked when the host's preset is absent from the table, for example preset 2 on a
  // console host.
  if (host.quality) return item.preset == *host.quality;
  return item.command == (host.sharp ? command::kQualitySharp : command::kQualityAuto);
}

std::uint16_t sharp_toggle_target(const HostView& host) {
  // An empty optional never equals 2, so a host that sent no quality gets sharp.
  return host.quality == kSharp ? command::kQualityAuto : command::kQualitySharp;
}

std::vector<MenuItem> monitor_menu_items(const HostView& host) {
  std::vector<MenuItem> items;
  for (std::size_t i = 0; i < host.items.size(); ++i) {
    // Numbering from 1 matches selected_position, so command n stands for host.items[n - 1].
    items.push_back({static_cast<std::uint16_t>(i + 1), monitor_label(host.items[i])});
  }
  return items;
}

std::optional<std::size_t> selected_position(const HostView& host) {
  for (std::size_t i = 0; i < host.items.size(); ++i) {
    // The first match wins if two monitors share an id.
    if (host.items[i].id == host.selected) return i + 1;
  }
  return std::nullopt;
}

std::vector<MenuItem> tool_menu_items(const HostView& host, bool main_window) {
  std::vector<MenuItem> items;
  // Pointing is left out for a console host, which gets the Ctrl+Alt+Delete item at the end
  // instead.
  if (!host.console) items.push_back({command::kPointing, "전화 안내 · 다음 클릭 가리키기"});
  for (const QualityItem& item : quality_table(host)) items.push_back({item.command, std::string(item.label)});
  items.push_back({command::kRefresh, "화면 새로고침"});
  if (main_window) {
    for (const ZoomEntry& entry : kZoomTable) items.push_back({entry.command, std::string(entry.label)});
    items.push_back({command::kFullScreen, "전체 화면 전환 (F11)"});
  }
  items.push_back({command::kDiagnostics, "연결 진단"});
  if (host.console) items.push_back({command::kSecureAttention, "Windows에 Ctrl+Alt+Delete 보내기"});
  return items;
}

std::string pass_item_label(std::string_view name, std::string_view id) {
  std::string shown;
  for (char c : name) {
    shown += c;
    // Windows menus treat a single "&" as a mnemonic mark, so "A&B" is passed as "A&&B".
    if (c == '&') shown += '&';
  }
  // A fifth byte of the form 10xxxxxx continues a UTF-8 character, and then the whole id is kept.
  // Otherwise "abcdef" becomes "abcd".
  const bool cut = id.size() > 4 && (static_cast<unsigned char>(id[4]) & 0xC0) != 0x80;
  return shown + " · " + std::string(cut ? id.substr(0, 4) : id) + " 님에게 넘기기";
}

std::string base_title(std::string_view name) { return "Quillbeam · 고객 " + std::string(name); }

std::string connecting_title(std::string_view base) { return std::string(base) + "   |   화면 연결 중"; }

std::string reconnecting_title(std::string_view base) { return std::string(base) + " · 화면 다시 연결 중"; }

std::string pointing_title(std::string_view base) {
  return std::string(base) + " · 고객에게 가리킬 위치를 클릭하세요";
}

std::string switching_title(std::string_view base) { return std::string(base) + " · 모니터 전환 중"; }

std::optional<std::string> host_title(std::string_view base, const HostView& host) {
  const auto position = selected_position(host);
  // Returning here also protects the items lookup at the end, which subtracts 1 from the position.
  if (!position) return std::nullopt;
  std::string status;
  // A pause hides the quality details even when they are known. The detailed form needs both
  // quality and video, so either one missing falls back to the sharp flag.
  if (host.paused) {
    status = "고객이 화면을 잠시 가렸습니다";
  } else if (!host.quality || !host.video) {
    status = host.sharp ? "글자 선명하게" : "자동 화질";
  } else {
    char mbps[32];
    // 2500 kbps prints as "2.5". Even the largest 64-bit rate needs under 32 characters.
    std::snprintf(mbps, sizeof mbps, "%.1f", static_cast<double>(host.video->kbps) / 1000.0);
    status = std::string(quality_short_name(*host.quality)) + " · " + std::to_string(host.video->width) + "×" +
             std::to_string(host.video->height) + " · 최대 " + std::to_string(host.video->fps) + " FPS · 목표 " +
             mbps + " Mbps";
  }
  return std::string(base) + " · " + monitor_label(host.items[*position - 1]) + "   |   " + status;
}

// The mode is empty for a preset above 3; the presets in the quality tables all lie within 0 to 3.
nlohmann::json quality_message(std::uint8_t preset) {
  return {{"mode", std::string(quality_mode(preset))}, {"type", "quality"}};
}

nlohmann::json visibility_message(bool hidden) { return {{"hidden", hidden}, {"type", "viewer-visibility"}}; }

nlohmann::json secure_attention_message(std::uint32_t frame, std::uint64_t epoch) {
  return {{"epoch", epoch}, {"frame", frame}, {"type", "secure-attention"}};
}

// The wanted state is sent explicitly, not as a toggle, so repeating the message asks for the same
// result. Frame and epoch go in exactly as the caller gives them.
nlohmann::json support_window_message(bool minimize, std::uint32_t frame, std::uint64_t epoch) {
  return {{"epoch", epoch}, {"frame", frame}, {"minimize", minimize}, {"type", "support-window"}};
}

}  // namespace qb::viewer
