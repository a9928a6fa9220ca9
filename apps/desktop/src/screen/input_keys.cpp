/*
 * Turns key names and text into keystroke lists in two steps: a name is looked up as a virtual
 * key, or text is split into UTF-16 units, and the result is then expanded into presses and
 * releases. The functions share no changing state and inject nothing. Both expansions set the
 * extended flag themselves, so callers can pass plain virtual keys.
 */
#include "screen/input_keys.h"

#include <array>
#include <utility>

#include "base/wide_string.h"

namespace qb::screen {
namespace {

using KeyName = std::pair<std::string_view, std::uint16_t>;

constexpr std::array<KeyName, 16> kNamedKeys{{
    {"Backspace", 0x08}, {"Tab", 0x09},        {"Enter", 0x0D},      {"Escape", 0x1B},
    {"PageUp", 0x21},    {"PageDown", 0x22},   {"End", 0x23},        {"Home", 0x24},
    {"ArrowLeft", 0x25}, {"ArrowUp", 0x26},    {"ArrowRight", 0x27}, {"ArrowDown", 0x28},
    {"Delete", 0x2E},    {"F2", 0x71},         {"F3", 0x72},         {"F5", 0x74},
}};

// The chord's own names: the arrows are "Left" and so on here, not "ArrowLeft".
constexpr std::array<KeyName, 10> kChordKeys{{
    {"Tab", 0x09}, {"Enter", 0x0D}, {"PageUp", 0x21}, {"PageDown", 0x22}, {"End", 0x23},
    {"Home", 0x24}, {"Left", 0x25}, {"Up", 0x26},     {"Right", 0x27},    {"Down", 0x28},
}};

template <std::size_t N>
std::optional<std::uint16_t> look_up(const std::array<KeyName, N>& table, std::string_view name) {
  for (const auto& [key, vk] : table) {
    if (key == name) return vk;
  }
  return std::nullopt;
}

Keystroke with_extended(Keystroke k) {
  if (is_extended_vk(k.vk)) k.flags |= kKeyExtended;
  return k;
}

Keystroke released(Keystroke k) {
  k.flags |= kKeyUp;
  return k;
}

}  // namespace

std::optional<std::uint16_t> named_key_vk(std::string_view name) { return look_up(kNamedKeys, name); }

std::optional<std::uint16_t> chord_key_vk(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(c - 'a' + 'A');
    // The virtual keys of A-Z and 0-9 equal their ASCII codes, so both 'c' and 'C' give 0x43.
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint16_t>(c);
    return std::nullopt;
  }
  return look_up(kChordKeys, name);
}

bool is_extended_vk(std::uint16_t vk) { return (vk >= 0x21 && vk <= 0x28) || vk == 0x2E; }

bool filter_input_char(std::string_view text) {
  // Tested first, so that the decoding below starts from valid UTF-8.
  if (!is_valid_utf8(text)) return true;
  for (const char32_t c : utf8_to_utf32(text)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::vector<Keystroke> text_key_events(std::string_view text) {
  std::vector<Keystroke> keys;
  // The virtual key stays 0, which is outside the extended range, so with_extended later leaves
  // these keystrokes alone.
  for (const char16_t unit : utf8_to_utf16(text)) keys.push_back(Keystroke{0, unit, kKeyUnicode});
  return keys;
}

std::vector<Keystroke> chord_key_events(std::span<const std::uint16_t> keys) {
  std::vector<Keystroke> inputs;
  inputs.reserve(keys.size() * 2);
  for (const std::uint16_t vk : keys) inputs.push_back(with_extended(Keystroke{vk, 0, 0}));
  // Ctrl, Shift, C becomes Ctrl down, Shift down, C down, C up, Shift up, Ctrl up, which keeps the
  // modifiers held around the key.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) inputs.push_back(released(with_extended(Keystroke{*it, 0, 0})));
  return inputs;
}

std::vector<Keystroke> key_sequence_inputs(std::span<const Keystroke> keystrokes) {
  std::vector<Keystroke> inputs;
  inputs.reserve(keystrokes.size() * 2);
  for (const Keystroke& k : keystrokes) {
    const Keystroke press = with_extended(k);
    inputs.push_back(press);
    // Made from the press, so the release carries the same extended or Unicode flag and differs in
    // the key-up bit alone.
    inputs.push_back(released(press));
  }
  return inputs;
}

}  // namespace qb::screen
