// The operator's mouse and keyboard as remote input: the viewer window's hook records raw
// messages into a small queue (coalescing moves and same-point wheel turns), and once per turn
// of the viewer's run loop the queue is translated into the input events the host applies,
// stamped with the control epoch and the frame the operator was looking at. F2 and F3, the
// one-shot pointing tool and the release of a held button on every interruption live here too.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::viewer {

enum class InputKind : std::uint8_t { wheel, move, press, release, reset, key, character };

// One queued record; x and y are client pixels of the viewer window.
struct InputEvent {
  InputKind kind = InputKind::reset;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t delta = 0;  // wheel: signed wheel units (120 a notch)
  bool right = false;      // press and release: the right button
  bool ctrl = false;       // key: the modifiers held
  bool alt = false;
  bool shift = false;
  std::uint16_t vk = 0;          // key: the virtual key
  std::uint32_t code_point = 0;  // character
  bool operator==(const InputEvent&) const = default;
};

inline constexpr std::size_t kInputQueueLimit = 4096;
inline constexpr std::int32_t kWheelLimit = 1200;  // ten notches, the most one event carries

// Appends `event`: a move replaces a move at the end, a wheel turn adds to a wheel turn at the
// same point and in the same direction while the sum stays within ten notches, and a full queue
// becomes a single reset (the new event is dropped).
void queue_input_event(std::vector<InputEvent>& queue, InputEvent event);

// The remote event of a key pressed with these modifiers: a named key alone is a "key"; with a
// modifier, and `chords` allowed, a "chord" of its chord name, or of a letter or digit held with
// Ctrl or Alt; anything else is nothing.
std::optional<nlohmann::json> key_event_from_vk(std::uint16_t vk, bool ctrl, bool alt, bool shift, bool chords);

// What the hook keeps between turns on the viewer thread.
struct InputCapture {
  std::vector<InputEvent> queue;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  std::bitset<256> chord_keys;  // by scan code: the keys whose last press made a chord
  std::optional<std::uint16_t> high_surrogate;
};

// Forgets everything: the queue, the modifiers, the chord keys and a half-typed surrogate pair.
void reset_input_capture(InputCapture& capture);

// The hook's steps for the messages it records.
void capture_focus_lost(InputCapture& capture);
void capture_key_down(InputCapture& capture, std::uint16_t vk, std::uint8_t scan);
void capture_key_up(InputCapture& capture, std::uint16_t vk);
// One UTF-16 unit of WM_CHAR; a surrogate pair becomes one character.
void capture_char(InputCapture& capture, std::uint16_t unit, std::uint8_t scan);

// Where translated input goes.
class InputSender {
 public:
  virtual ~InputSender() = default;
  // An input event for the host, waiting while the session queue is full.
  virtual void input(nlohmann::json message) = 0;
  // The pointing tool's message, dropped when the session queue is full.
  virtual void pointer(nlohmann::json message) = 0;
  // A command word for the session ("request"), dropped when its queue is full.
  virtual void command(std::string word) = 0;
  // F3 without control: ask for a file to send (the main window's command, or the session's).
  virtual void send_file() = 0;
};

// The stamps of input: the epoch while this operator may send input, and the RTP timestamp of
// the picture shown while it is live.
struct InputStamps {
  std::optional<std::uint64_t> epoch;
  std::optional<std::uint32_t> frame;
};

// Adds "epoch" and, but for "up", "frame" (each null when absent) and hands the event on.
void stamp_input_message(const InputStamps& stamps, InputSender& sender, nlohmann::json event);

using Clock = std::chrono::steady_clock;
using Fraction = std::pair<double, double>;

// The pointer as the host last heard of it.
struct PointerState {
  enum class Button { none, left, right };
  std::optional<Fraction> last;
  std::optional<Fraction> pending;
  std::optional<Clock::time_point> last_move;
  Button held = Button::none;
};

// Sends a "move" (a "drag" while a button is held) to the point unless it is where the pointer
// already is; the pending move is dropped either way.
void send_pointer_move(PointerState& state, Fraction point, Clock::time_point now, const InputStamps& stamps,
                       InputSender& sender);
// Lets go of a held button ("up") and forgets where the pointer was.
void release_pointer(PointerState& state, const InputStamps& stamps, InputSender& sender);
// The same, with the "up" handed on whatever was held: input was interrupted.
void send_input_reset(PointerState& state, std::optional<std::uint64_t> epoch, InputSender& sender);

// What one turn's translation reads besides the queue.
struct InputTurn {
  InputStamps stamps;
  bool tools = false;    // the host takes drags, the wheel and chords
  bool console = false;  // the host shows its console desktop
  bool pointing = false;  // the pointing tool is armed; cleared once its pointer went out
  // A client point as fractions of the picture, or none off the picture.
  std::function<std::optional<Fraction>(std::int32_t x, std::int32_t y)> map;
  Clock::time_point now;
};

// Translates one turn's queue; returns true when the pointing tool was disarmed (the title goes
// back).
bool translate_input(std::vector<InputEvent> events, PointerState& state, InputTurn& turn, InputSender& sender);

}  // namespace qb::viewer
