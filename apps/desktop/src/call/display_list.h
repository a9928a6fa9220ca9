// The host's display list as an operator reads it from the "monitors" control message, and the
// "others" list of the support state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "screen/monitors.h"
#include "profile/quality.h"

namespace qb::call {

using screen::Monitor;

struct VideoInfo {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t kbps = 0;
  std::uint64_t fps = 0;
  bool operator==(const VideoInfo&) const = default;
};

struct DisplayList {
  std::vector<Monitor> items;  // read monitors have left and top 0
  std::string selected;
  std::optional<std::uint32_t> since;
  std::optional<profile::Quality> quality;
  std::optional<VideoInfo> video;
  bool paused = false;
  bool sharp = false;
  bool tools = false;
  bool console = false;
  std::optional<bool> support_minimized;
  bool operator==(const DisplayList&) const = default;
};

// Reads a display list from an object (unknown keys skipped) or an array in field order. Throws
// Error naming the offending field or type; nothing partial is returned.
DisplayList read_display_list(const nlohmann::json& value);

// Reads the "others" list: an array of arrays of exactly two strings.
std::vector<std::pair<std::string, std::string>> read_others_list(const nlohmann::json& value);

}  // namespace qb::call
