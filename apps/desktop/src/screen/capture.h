// How the pixels of one display reach its encoder: GDI capture of a monitor of this PC (or the
// pause picture, or the fixture pattern) and the resampling of a console frame that the desktop
// service delivered. Both end in encode_frame and return its packets.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "screen/display_encoder.h"

namespace qb::screen {

inline constexpr std::uint32_t kPauseColour = 0x0017232D;
inline constexpr std::uint32_t kFixtureLeftColour = 0x00E03030;
inline constexpr std::uint32_t kFixtureRightColour = 0x0030B060;
inline constexpr std::uint32_t kFixtureOtherColour = 0x003050E0;

inline constexpr std::string_view kCaptureFailed = "화면 캡처 실패";
inline constexpr std::string_view kMonitorChanged = "모니터 구성이 변경되었습니다.";
inline constexpr std::string_view kConsoleSizeChanged = "화면 크기가 변경되었습니다.";

// Throws Error with the texts above (or GDI failure texts) and whatever encode_frame throws.
Packets capture_monitor(DisplayEncoder& encoder, bool force_keyframe, bool keyframe_soon, std::uint64_t bitrate,
                        Instant now, bool paused);

// `pixels` must hold monitor.width x monitor.height pixels (the console frame); nearest
// neighbour to the encode size.
Packets resample_console_frame(DisplayEncoder& encoder, std::span<const std::uint32_t> pixels, bool force_keyframe,
                               bool keyframe_soon, std::uint64_t bitrate, Instant now);

}  // namespace qb::screen
