// The console-session worker's rules, apart from Windows: which input desktop and primary
// monitor a picture belongs to (the screen generation), the size pictures are fitted into, which
// remote input it applies, and its request loop over the worker pipe. The desktop itself comes
// through DesktopSource, so that the rules run against a fake desktop as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "console/console_protocol.h"
#include "console/pipe_stream.h"
#include "screen/input_desktop.h"
#include "screen/monitors.h"

namespace qb::console {

inline constexpr std::string_view kNoPrimaryMonitor = "주 모니터를 찾을 수 없습니다.";
inline constexpr std::string_view kGenerationExhausted = "화면 세대가 초과되었습니다.";
inline constexpr std::string_view kMonitorsChanged = "모니터 구성이 변경되었습니다.";
inline constexpr std::string_view kCaptureFailed = "화면 캡처 실패";
inline constexpr std::string_view kDesktopSwitchedDuringCapture = "Windows 화면이 전환되었습니다.";

inline constexpr std::chrono::seconds kWorkerRequestLimit{5};
inline constexpr std::chrono::seconds kWorkerPixelWriteLimit{3};

struct ConsoleSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const ConsoleSize&) const = default;
};

// The picture size for a monitor of w × h: scaled down (never up) to fit 1920 × 1080 with its
// aspect kept, each side truncated to an even number of at least 2.
ConsoleSize fit_console_size(std::int32_t width, std::int32_t height);

// Whether the worker applies this action of an Input of the current generation: "key", "down",
// "drag", "chord", "click", "wheel", and "text" of exactly one character that is not a control
// character. "up" is handled apart (it is released whatever its generation).
bool worker_applies(const nlohmann::json& action);

// The desktop that the worker follows, captures and drives.
class DesktopSource {
 public:
  virtual ~DesktopSource() = default;
  // Attaches the thread to the desktop that receives input now, releasing held buttons first when
  // it is another one than before; true when it switched.
  virtual bool follow_input_desktop() = 0;
  // The monitors of the desktop, as list_monitors gives them.
  virtual std::vector<screen::Monitor> list_monitors() = 0;
  // Captures `monitor` scaled into `size`, rows from the top, into `pixels` (already of
  // width × height values). Throws on failure.
  virtual void capture(const screen::Monitor& monitor, ConsoleSize size, std::span<std::uint32_t> pixels) = 0;
  // Where input goes, and where the monitor check of a capture asks.
  virtual screen::InputDesktop& input_desktop() = 0;
};

// The worker's picture state across Requests.
class WorkerScreen {
 public:
  explicit WorkerScreen(DesktopSource& source) : source_(source) {}

  // One cycle after the Request was read: follows the input desktop, updates the generation,
  // applies an Input or captures, and gives the Reply to send. After a Capture the pixels are in
  // pixels().
  Reply serve(const Request& request);

  std::span<const std::uint32_t> pixels() const { return buffer_; }
  std::uint64_t generation() const { return generation_; }
  const std::optional<screen::Monitor>& monitor() const { return monitor_; }

 private:
  void apply_input(const Request& request);
  void capture(ConsoleSize size);

  DesktopSource& source_;
  std::optional<screen::Monitor> monitor_;
  std::uint64_t generation_ = 0;
  // Kept between captures and only resized.
  std::vector<std::uint32_t> buffer_;
};

// Serves Requests on the worker pipe until the first error, which it throws: a Request not read
// within 5 s, any pipe error or end of stream, a failed capture or a pixel block not written
// within 3 s. The source's owner releases the desktop afterwards.
Task<> serve_desktop_worker(PipeStream& pipe, DesktopSource& source);

}  // namespace qb::console
