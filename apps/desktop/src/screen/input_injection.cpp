#include "screen/input_injection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/json_message.h"
#include "base/wide_string.h"
#include "screen/held_buttons.h"
#include "screen/input_keys.h"

namespace qb::screen {
namespace {

using nlohmann::json;
using Reply = std::optional<json>;

constexpr std::array<std::pair<std::string_view, InputType>, 9> kTypes{{
    {"up", InputType::up},
    {"key", InputType::key},
    {"down", InputType::down},
    {"drag", InputType::drag},
    {"move", InputType::move},
    {"text", InputType::text},
    {"wheel", InputType::wheel},
    {"chord", InputType::chord},
    {"click", InputType::click},
}};

constexpr std::array<std::u16string_view, 4> kProtectedClasses{
    u"Quillbeam.Main", u"ConsoleWindowClass", u"PseudoConsoleWindow", u"CASCADIA_HOSTING_WINDOW_CLASS"};

constexpr std::int64_t kWheelLimit = 1200;

std::int32_t clamp_to_i32(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::clamp(value, double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

std::int32_t clamp_to_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

struct Event {
  const json& message;
  bool fixture;
  const Monitor& monitor;
  InputDesktop& desktop;
};

const json* member(const json& message, std::string_view key) {
  const auto it = message.find(key);
  return it == message.end() ? nullptr : &*it;
}

// The virtual-screen pixel that "x" and "y" name on the monitor.
std::optional<Pixel> pointer_target(const Event& e) {
  const json* x = member(e.message, "x");
  const json* y = member(e.message, "y");
  if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number()) return std::nullopt;
  const std::optional<Pixel> p = normalized_to_pixel(x->get<double>(), y->get<double>(), e.monitor.width, e.monitor.height);
  if (!p) return std::nullopt;
  return Pixel{clamp_to_i32(std::int64_t{p->x} + e.monitor.left), clamp_to_i32(std::int64_t{p->y} + e.monitor.top)};
}

bool right_button(const json& message) { return message_text(message, "button") == "right"; }

// A wheel turn in Windows units: an integer that fits a signed 64-bit value, clamped to ten notches.
std::optional<std::int32_t> wheel_delta(const json& message) {
  const json* delta = member(message, "delta");
  if (delta == nullptr) return std::nullopt;
  std::int64_t value = 0;
  if (delta->is_number_unsigned()) {
    const std::uint64_t u = delta->get<std::uint64_t>();
    if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    value = static_cast<std::int64_t>(u);
  } else if (delta->is_number_integer()) {
    value = delta->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(std::clamp(value, -kWheelLimit, kWheelLimit));
}

// "key" and "text": one keystroke pressed and released, or one character typed.
Reply apply_keystroke(const Event& e, InputType type) {
  if (!e.fixture && e.desktop.foreground_protected()) return std::nullopt;
  std::vector<Keystroke> keystrokes;
  if (type == InputType::text) {
    const json* text = member(e.message, "text");
    if (text == nullptr || !text->is_string()) return std::nullopt;
    const std::string& t = text->get_ref<const std::string&>();
    if (!is_valid_utf8(t) || count_scalars(t) != 1 || filter_input_char(t)) return std::nullopt;
    keystrokes = text_key_events(t);
  } else {
    const std::optional<std::uint16_t> vk = named_key_vk(message_text(e.message, "key"));
    if (!vk) return std::nullopt;
    keystrokes.push_back(Keystroke{*vk, 0, 0});
  }
  if (!e.fixture) {
    e.desktop.send_keys(key_sequence_inputs(keystrokes));
    return std::nullopt;
  }
  return applied_reply(message_text(e.message, "key", "text"));
}

Reply apply_chord(const Event& e) {
  const json* key = member(e.message, "key");
  if (key == nullptr || !key->is_string()) return std::nullopt;
  const std::optional<std::uint16_t> vk = chord_key_vk(key->get_ref<const std::string&>());
  if (!vk) return std::nullopt;
  std::vector<std::uint16_t> keys;
  if (message_flag(e.message, "ctrl")) keys.push_back(kVkControl);
  if (message_flag(e.message, "shift")) keys.push_back(kVkShift);
  if (message_flag(e.message, "alt")) keys.push_back(kVkAlt);
  if (keys.empty()) return std::nullopt;
  keys.push_back(*vk);
  if (!e.fixture) {
    if (e.desktop.foreground_protected()) return std::nullopt;
    e.desktop.send_keys(chord_key_events(keys));
  }
  return applied_reply(key->get<std::string>());
}

// "move", "drag", "down" and "wheel": the cursor goes to the target first, then the button or
// the wheel acts there.
Reply apply_pointer(const Event& e, InputType type) {
  const std::optional<Pixel> target = pointer_target(e);
  if (!target) return std::nullopt;
  if (type == InputType::drag && held_buttons().load() == 0) return std::nullopt;
  if (!e.fixture) {
    if (e.desktop.protected_at(target->x, target->y)) {
      release_held_buttons(false, e.desktop);
      return std::nullopt;
    }
    if (!e.desktop.set_cursor_pos(target->x, target->y)) return std::nullopt;
  }
  if (type == InputType::down) {
    release_held_buttons(e.fixture, e.desktop);
    const bool right = right_button(e.message);
    held_buttons().store(right ? kRightUp : kLeftUp);
    if (!e.fixture) send_one_input(right ? kRightDown : kLeftDown, 0, e.desktop);
  }
  if (type == InputType::move && !e.fixture) return std::nullopt;
  if (type == InputType::wheel) {
    const std::optional<std::int32_t> delta = wheel_delta(e.message);
    if (!delta) return std::nullopt;
    if (!e.fixture) send_one_input(kWheel, static_cast<std::uint32_t>(*delta), e.desktop);
  }
  return applied_reply(*target);
}

// A click presses and releases in one SendInput and never touches the held button.
Reply apply_click(const Event& e) {
  const std::optional<Pixel> target = pointer_target(e);
  if (!target) return std::nullopt;
  if (e.fixture) return applied_reply(*target);
  if (e.desktop.protected_at(target->x, target->y)) return std::nullopt;
  const bool right = right_button(e.message);
  if (!e.desktop.set_cursor_pos(target->x, target->y)) return std::nullopt;
  const std::array<MouseInput, 2> inputs{MouseInput{right ? kRightDown : kLeftDown, 0},
                                         MouseInput{right ? kRightUp : kLeftUp, 0}};
  if (e.desktop.send_mouse(inputs) != inputs.size()) return std::nullopt;
  return applied_reply(*target);
}

}  // namespace

std::optional<InputType> input_type(const json& event) {
  if (!event.is_object()) return std::nullopt;
  const json* type = member(event, "type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  for (const auto& [name, kind] : kTypes) {
    if (name == type->get_ref<const std::string&>()) return kind;
  }
  return std::nullopt;
}

std::optional<Pixel> normalized_to_pixel(double x, double y, std::int32_t width, std::int32_t height) {
  if (!(x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0) || width <= 0 || height <= 0) return std::nullopt;
  return Pixel{clamp_to_i32(std::round(x * (double(width) - 1.0))), clamp_to_i32(std::round(y * (double(height) - 1.0)))};
}

bool is_protected_class(std::u16string_view class_name) {
  return std::find(kProtectedClasses.begin(), kProtectedClasses.end(), class_name) != kProtectedClasses.end();
}

json released_reply() { return json{{"type", "released"}}; }

json applied_reply(Pixel target) { return json{{"type", "applied"}, {"x", target.x}, {"y", target.y}}; }

json applied_reply(std::string key) { return json{{"type", "applied"}, {"key", std::move(key)}}; }

std::optional<json> apply_input_event(const json& event, bool fixture, const Monitor& monitor, InputDesktop& desktop) {
  if (!fixture && !desktop.monitor_unchanged(monitor)) return std::nullopt;
  const std::optional<InputType> type = input_type(event);
  if (!type) return std::nullopt;
  const Event e{event, fixture, monitor, desktop};
  switch (*type) {
    case InputType::up:
      release_held_buttons(fixture, desktop);
      return released_reply();
    case InputType::key:
    case InputType::text:
      return apply_keystroke(e, *type);
    case InputType::chord:
      return apply_chord(e);
    case InputType::move:
    case InputType::drag:
    case InputType::down:
    case InputType::wheel:
      return apply_pointer(e, *type);
    case InputType::click:
      return apply_click(e);
  }
  return std::nullopt;
}

}  // namespace qb::screen
