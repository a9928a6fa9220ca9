// Remote input on the host: the events the operator's viewer sends on the input channel, the
// replies the host sends back, and how each event becomes input on the host's desktop.
//
// Every event is a JSON object whose "type" selects the kind; the viewer also stamps each with
// "epoch" and (all but "up") "frame", which the control handler checks before the event gets here.
// "x" and "y" are fractions of the picture: 0.0 the left or top edge, 1.0 the last column or row.
//
//   "move"  x, y             move the pointer
//   "drag"  x, y             move the pointer while a button is held
//   "down"  button, x, y     move there and press a button ("right", anything else is the left
//                            one); it stays held
//   "up"                     release the held button
//   "click" button, x, y     move there, press and release
//   "wheel" x, y, delta      move there and turn the wheel by delta (120 a notch)
//   "key"   key              press and release a named key (input_keys.h)
//   "chord" key, ctrl, shift, alt   press the modifiers that are exactly true, then the key;
//                            release in reverse order
//   "text"  text             type one character
//
// Replies: {"type":"released"} for "up"; {"type":"applied","x":X,"y":Y} with the virtual-screen
// pixel for "click", "down", "drag", "wheel" (and "move" in the fixture mode);
// {"type":"applied","key":K} for "chord" (and "key" and "text" in the fixture mode).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "screen/input_desktop.h"
#include "screen/monitors.h"

namespace qb::screen {

enum class InputType { up, key, down, drag, move, text, wheel, chord, click };

// The kind of an event: its "type" text matched exactly; nothing for anything else (other
// messages of the input channel such as "pointer" or "secure-attention" included).
std::optional<InputType> input_type(const nlohmann::json& event);

struct Pixel {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Pixel&) const = default;
};

// The pixel of a picture of `width` x `height` at the fractions x, y: round(x * (width - 1)),
// halves away from zero. Nothing unless both lie in [0, 1] (NaN does not) and the size is positive.
std::optional<Pixel> normalized_to_pixel(double x, double y, std::int32_t width, std::int32_t height);

// Whether a top-level window of this class belongs to this program or to a console, which remote
// input must never drive.
bool is_protected_class(std::u16string_view class_name);

nlohmann::json released_reply();
nlohmann::json applied_reply(Pixel target);
nlohmann::json applied_reply(std::string key);

// Applies one event on the monitor whose picture the operator sees, and gives the reply to send
// back, if any. `fixture` (the console fixture mode) asks nothing of the desktop and injects
// nothing: the reply says what would have been done. A refused event returns nothing and is
// otherwise silent.
std::optional<nlohmann::json> apply_input_event(const nlohmann::json& event, bool fixture, const Monitor& monitor,
                                                InputDesktop& desktop = system_input_desktop());

}  // namespace qb::screen
