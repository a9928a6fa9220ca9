// The keys of remote input: the named keys of "key", the keys and modifiers of "chord", the
// characters "text" may type, and the keyboard inputs each of them becomes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "screen/input_desktop.h"

namespace qb::screen {

inline constexpr std::uint32_t kKeyExtended = 0x0001;  // KEYEVENTF_EXTENDEDKEY
inline constexpr std::uint32_t kKeyUp = 0x0002;        // KEYEVENTF_KEYUP
inline constexpr std::uint32_t kKeyUnicode = 0x0004;   // KEYEVENTF_UNICODE

inline constexpr std::uint16_t kVkShift = 0x10;
inline constexpr std::uint16_t kVkControl = 0x11;
inline constexpr std::uint16_t kVkAlt = 0x12;

// The virtual key of a "key" name ("Backspace", "ArrowLeft", "F5", ...), exact and case-sensitive.
std::optional<std::uint16_t> named_key_vk(std::string_view name);

// The virtual key of a "chord" key: one ASCII letter (folded to upper case) or digit, or one of
// "Tab", "Enter", "PageUp", "PageDown", "End", "Home", "Left", "Up", "Right", "Down".
std::optional<std::uint16_t> chord_key_vk(std::string_view name);

// Whether a key is one the keyboard reports as extended (navigation block, Delete).
bool is_extended_vk(std::uint16_t vk);

// True when the text holds a control character, U+0000-U+001F or U+007F-U+009F (also when it is
// not valid UTF-8, which is never typed either).
bool filter_input_char(std::string_view text);

// One KEYEVENTF_UNICODE keystroke per UTF-16 unit of the UTF-8 text, in order (a character outside
// the BMP gives its high and then its low surrogate).
std::vector<Keystroke> text_key_events(std::string_view text);

// The inputs of a chord: each key pressed in order, then released in reverse order.
std::vector<Keystroke> chord_key_events(std::span<const std::uint16_t> keys);

// The inputs of "key" and "text": each keystroke pressed and at once released.
std::vector<Keystroke> key_sequence_inputs(std::span<const Keystroke> keystrokes);

}  // namespace qb::screen
