/*
 * Turns recorded keyboard and mouse events into JSON messages, in two stages that meet at
 * `InputCapture::queue`. The capture functions append events while tracking modifiers, chord keys
 * and half of a surrogate pair; `translate_input` later walks a batch in order and sends the
 * results through `InputSender`. `PointerState` outlives a batch, so a button pressed in one turn
 * can be released in a later one and a move that came too early can wait. A default-constructed
 * `InputEvent` is a reset, the form in which interruptions travel through the queue.
 */
#include "viewer/input/input_capture.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/wide_string.h"

namespace qb::viewer {
namespace {

using namespace std::chrono_literals;

// Moves go out at most this often.
constexpr auto kMoveInterval = 16ms;

// Windows virtual-key codes. The generic, left and right code of a modifier all drive the same
// flag.
constexpr std::uint16_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12;
constexpr std::uint16_t kVkLShift = 0xA0, kVkRShift = 0xA1, kVkLControl = 0xA2, kVkRControl = 0xA3;
constexpr std::uint16_t kVkLMenu = 0xA4, kVkRMenu = 0xA5;
constexpr std::uint16_t kVkF2 = 0x71, kVkF3 = 0x72, kVkC = 0x43;

struct NamedKey {
  std::uint16_t vk;
  std::string_view key;
  std::string_view chord;  // empty: never part of a chord
};

// The two names can differ: 0x25 is "ArrowLeft" alone but "Left" in a chord. Keys with an empty
// chord name, such as Delete, produce nothing once a modifier is held.
constexpr NamedKey kNamedKeys[] = {
    {0x08, "Backspace", ""},    {0x09, "Tab", "Tab"},         {0x0D, "Enter", "Enter"},
    {0x1B, "Escape", ""},       {0x21, "PageUp", "PageUp"},   {0x22, "PageDown", "PageDown"},
    {0x23, "End", "End"},       {0x24, "Home", "Home"},       {0x25, "ArrowLeft", "Left"},
    {0x26, "ArrowUp", "Up"},    {0x27, "ArrowRight", "Right"}, {0x28, "ArrowDown", "Down"},
    {0x2E, "Delete", ""},       {0x71, "F2", ""},             {0x72, "F3", ""},
    {0x74, "F5", ""},
};

int sign(std::int32_t v) { return (v > 0) - (v < 0); }

nlohmann::json chord(std::string_view key, bool ctrl, bool alt, bool shift) {
  return {{"type", "chord"}, {"ctrl", ctrl}, {"alt", alt}, {"shift", shift}, {"key", key}};
}

// Rejects the surrogate range, so half a pair never passes as a character.
bool scalar_value(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

void queue_input_event(std::vector<InputEvent>& queue, InputEvent event) {
  if (!queue.empty()) {
    InputEvent& last = queue.back();
    if (event.kind == InputKind::move && last.kind == InputKind::move) {
      last.x = event.x;
      last.y = event.y;
      return;
    }
    // Opposite turns stay separate events, so scrolling down and back up does not cancel out to
    // nothing.
    if (event.kind == InputKind::wheel && last.kind == InputKind::wheel && last.x == event.x && last.y == event.y &&
        sign(last.delta) == sign(event.delta)) {
      // The sum is taken in 64 bits so that it cannot overflow before the limit check. For
      // example, 1080 + 120 = 1200 still merges, while a further 120 would make 1320 and starts a
      // new event.
      const std::int64_t sum = std::int64_t{last.delta} + event.delta;
      if (std::llabs(sum) <= kWheelLimit) {
        last.delta = static_cast<std::int32_t>(sum);
        return;
      }
    }
  }
  // Merging is tried first, so a full queue can still absorb a move. Otherwise the whole backlog
  // goes, and since a button release may be among the lost events, the reset left in its place
  // makes the translation let go of the button.
  if (queue.size() >= kInputQueueLimit) {
    queue.clear();
    queue.push_back(InputEvent{});
    return;
  }
  queue.push_back(event);
}

std::optional<nlohmann::json> key_event_from_vk(std::uint16_t vk, bool ctrl, bool alt, bool shift, bool chords) {
  const bool modified = ctrl || alt || shift;
  for (const NamedKey& named : kNamedKeys) {
    if (named.vk != vk) continue;
    if (!modified) return nlohmann::json{{"type", "key"}, {"key", named.key}};
    if (chords && !named.chord.empty()) return chord(named.chord, ctrl, alt, shift);
    // A named key ends the search here, so it never reaches the letter and digit test below.
    return std::nullopt;
  }
  const bool letter_or_digit = (vk >= 0x41 && vk <= 0x5A) || (vk >= 0x30 && vk <= 0x39);
  // The codes of A to Z and 0 to 9 equal their ASCII values, so 0x43 becomes "C", in upper case
  // whatever Shift is. Shift alone with a letter gives nothing here; that press arrives as text
  // through `capture_char`.
  if ((ctrl || alt) && chords && letter_or_digit) return chord(std::string(1, static_cast<char>(vk)), ctrl, alt, shift);
  return std::nullopt;
}

void reset_input_capture(InputCapture& capture) { capture = InputCapture{}; }

// The reset must be queued after the record is cleared, or it would be wiped too. Modifiers are
// forgotten because a key released while another window has the focus sends no key-up here.
void capture_focus_lost(InputCapture& capture) {
  reset_input_capture(capture);
  queue_input_event(capture.queue, InputEvent{});
}

void capture_key_down(InputCapture& capture, std::uint16_t vk, std::uint8_t scan) {
  if (vk == kVkShift || vk == kVkLShift || vk == kVkRShift) {
    capture.shift = true;
  } else if (vk == kVkControl || vk == kVkLControl || vk == kVkRControl) {
    capture.ctrl = true;
  } else if (vk == kVkMenu || vk == kVkLMenu || vk == kVkRMenu) {
    capture.alt = true;
  } else {
    // The event keeps a snapshot of the modifiers, since the flags may have changed by the time
    // the queue is translated.
    InputEvent key{InputKind::key};
    key.ctrl = capture.ctrl;
    key.alt = capture.alt;
    key.shift = capture.shift;
    key.vk = vk;
    queue_input_event(capture.queue, key);
  }
  // Bit 0 is therefore never set, and a character with scan code 0 is not held back by a chord
  // mark.
  if (scan == 0) return;
  // The character that follows a chord's key press is the chord's, not text.
  const bool chord_key = (capture.ctrl || capture.alt) &&
                         key_event_from_vk(vk, capture.ctrl, capture.alt, capture.shift, true).has_value();
  // Written as true or false on each press, so a later plain press of the same key clears the
  // mark. The mark also outlives the modifier: if Ctrl goes up before the character of Ctrl+C
  // arrives, that character is still suppressed.
  capture.chord_keys.set(scan, chord_key);
}

void capture_key_up(InputCapture& capture, std::uint16_t vk) {
  if (vk == kVkShift || vk == kVkLShift || vk == kVkRShift) capture.shift = false;
  if (vk == kVkControl || vk == kVkLControl || vk == kVkRControl) capture.ctrl = false;
  if (vk == kVkMenu || vk == kVkLMenu || vk == kVkRMenu) capture.alt = false;
}

void capture_char(InputCapture& capture, std::uint16_t unit, std::uint8_t scan) {
  if (capture.chord_keys.test(scan) || capture.ctrl || capture.alt) return;
  // The stored half is taken out whatever comes next, so a high surrogate not followed directly by
  // a low one is dropped.
  const std::optional<std::uint16_t> high = std::exchange(capture.high_surrogate, std::nullopt);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    capture.high_surrogate = unit;
    return;
  }
  std::uint32_t c = unit;
  // For example, 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  if (high && unit >= 0xDC00 && unit <= 0xDFFF) c = 0x10000 + ((std::uint32_t{*high} - 0xD800) << 10) + (unit - 0xDC00);
  // Unpaired low surrogates and control characters stop here. Enter, Tab and Backspace also
  // produce control characters, but they go out as key events instead.
  if (!scalar_value(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return;
  InputEvent character{InputKind::character};
  character.code_point = c;
  queue_input_event(capture.queue, character);
}

void stamp_input_message(const InputStamps& stamps, InputSender& sender, nlohmann::json event) {
  event["epoch"] = stamps.epoch ? nlohmann::json(*stamps.epoch) : nlohmann::json();
  if (event.value("type", "") != "up") event["frame"] = stamps.frame ? nlohmann::json(*stamps.frame) : nlohmann::json();
  sender.input(std::move(event));
}

// `point` is a copy, so it stays valid when a caller passes `*state.pending`, which is reset first
// thing.
void send_pointer_move(PointerState& state, Fraction point, Clock::time_point now, const InputStamps& stamps,
                       InputSender& sender) {
  state.pending.reset();
  if (state.last == point) return;
  const char* type = state.held == PointerState::Button::none ? "move" : "drag";
  stamp_input_message(stamps, sender, {{"type", type}, {"x", point.first}, {"y", point.second}});
  state.last = point;
  state.last_move = now;
}

void release_pointer(PointerState& state, const InputStamps& stamps, InputSender& sender) {
  if (state.held != PointerState::Button::none) stamp_input_message(stamps, sender, {{"type", "up"}});
  // Clearing `last` and `last_move` also means the next move is sent even to the same point, and
  // without waiting for the interval.
  state = PointerState{};
}

void send_input_reset(PointerState& state, std::optional<std::uint64_t> epoch, InputSender& sender) {
  if (state.held != PointerState::Button::none) {
    // An "up" carries no frame, so the epoch is all this needs.
    sender.input({{"epoch", epoch ? nlohmann::json(*epoch) : nlohmann::json()}, {"type", "up"}});
  }
  state = PointerState{};
}

namespace {

// One key press: F2 and F3 act here without control; other keys need a live picture, and
// without control only Ctrl+C goes out (the host's clipboard copy).
void translate_key(const InputEvent& e, InputTurn& turn, InputSender& sender) {
  const bool plain = !e.ctrl && !e.alt && !e.shift;
  const bool controlling = turn.stamps.epoch.has_value();
  // With control and no console, F3 falls through and is sent to the host as an ordinary key; F2
  // below does the same.
  if (plain && e.vk == kVkF3) {
    if (turn.console) return;
    if (!controlling) {
      sender.send_file();
      return;
    }
  }
  if (plain && e.vk == kVkF2 && (!controlling || turn.console)) {
    sender.command("request");
    return;
  }
  if (!turn.stamps.frame) return;
  // The exception still passes through `key_event_from_vk`, so without `turn.tools` Ctrl+C yields
  // no chord and nothing is sent.
  if (!controlling && !(e.vk == kVkC && e.ctrl && !e.alt && !e.shift)) return;
  if (auto event = key_event_from_vk(e.vk, e.ctrl, e.alt, e.shift, turn.tools)) {
    stamp_input_message(turn.stamps, sender, std::move(*event));
  }
}

void translate_pointer(const InputEvent& e, PointerState& state, InputTurn& turn, InputSender& sender) {
  const std::optional<Fraction> point = turn.map(e.x, e.y);
  switch (e.kind) {
    case InputKind::wheel: {
      if (!turn.tools || !point) return;
      // The wheel message carries the point, so a later move to the same place need not be sent.
      state.last = point;
      std::int64_t remaining = e.delta;
      // Merging respects the limit, but a single recorded turn may exceed it: 3000 goes out as
      // 1200, 1200 and 600.
      while (remaining != 0) {
        const std::int64_t piece = std::clamp<std::int64_t>(remaining, -kWheelLimit, kWheelLimit);
        stamp_input_message(turn.stamps, sender,
                            {{"type", "wheel"}, {"x", point->first}, {"y", point->second}, {"delta", piece}});
        remaining -= piece;
      }
      return;
    }
    case InputKind::move:
      if (!turn.tools) return;
      if (turn.console && state.held == PointerState::Button::none) return;
      // Only the newest move is kept, and one that leaves the picture clears the pending point.
      state.pending = point;
      return;
    case InputKind::press: {
      if (!point) return;
      // A button still held is let go first, so two "down" messages never follow each other
      // without an "up" between them.
      release_pointer(state, turn.stamps, sender);
      stamp_input_message(turn.stamps, sender,
                          {{"type", turn.tools ? "down" : "click"},
                           {"button", e.right ? "right" : "left"},
                           {"x", point->first},
                           {"y", point->second}});
      // A "click" holds nothing, so its later release is ignored by the check in the release case.
      if (turn.tools) state.held = e.right ? PointerState::Button::right : PointerState::Button::left;
      state.last = point;
      return;
    }
    case InputKind::release: {
      const auto released = e.right ? PointerState::Button::right : PointerState::Button::left;
      if (state.held != released) return;
      if (point) {
        // "up" has no coordinates, so the final position goes out before it, without waiting for
        // the move interval.
        send_pointer_move(state, *point, turn.now, turn.stamps, sender);
      } else if (state.last) {
        send_pointer_move(state, *state.last, turn.now, turn.stamps, sender);
      }
      release_pointer(state, turn.stamps, sender);
      return;
    }
    // Resets end up here; keys and characters are handled by the caller.
    default:
      release_pointer(state, turn.stamps, sender);
      return;
  }
}

}  // namespace

bool translate_input(std::vector<InputEvent> events, PointerState& state, InputTurn& turn, InputSender& sender) {
  const bool armed = turn.pointing;
  // Losing control or the live picture ends a drag even when no event was queued.
  if (!turn.stamps.epoch || !turn.stamps.frame) release_pointer(state, turn.stamps, sender);
  for (const InputEvent& e : events) {
    if (e.kind == InputKind::press && turn.pointing) {
      const std::optional<Fraction> point = turn.map(e.x, e.y);
      if (turn.stamps.frame && point) {
        sender.pointer({{"type", "pointer"}, {"frame", *turn.stamps.frame}, {"x", point->first}, {"y", point->second}});
        turn.pointing = false;
      }
      // While the tool is armed a press is used up even if it misses the picture; a miss leaves
      // the tool armed.
      continue;
    }
    // Keys come before the stamp check because F2 and F3 also work without control or a picture.
    if (e.kind == InputKind::key) {
      translate_key(e, turn, sender);
      continue;
    }
    if (!turn.stamps.frame || !turn.stamps.epoch) continue;
    if (e.kind == InputKind::character) {
      stamp_input_message(turn.stamps, sender,
                          {{"type", "text"}, {"text", utf32_to_utf8(std::u32string(1, char32_t(e.code_point)))}});
      continue;
    }
    if (turn.pointing) continue;
    translate_pointer(e, state, turn, sender);
  }
  // A move that comes too early stays pending for a later turn: after a send at 0 ms, a turn at 10
  // ms keeps it and one at 20 ms sends it.
  if (state.pending && (!state.last_move || turn.now - *state.last_move >= kMoveInterval)) {
    send_pointer_move(state, *state.pending, turn.now, turn.stamps, sender);
  }
  return armed && !turn.pointing;
}

}  // namespace qb::viewer
