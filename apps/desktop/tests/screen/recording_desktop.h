// A desktop for input tests that injects nothing: it answers the input code's questions as the
// test sets them up and writes down, in order, every cursor placement and SendInput it is asked for.
#pragma once

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "screen/input_desktop.h"

namespace qb::screen::test {

class RecordingDesktop final : public InputDesktop {
 public:
  bool monitor_changed = false;
  bool foreground_is_protected = false;
  bool target_is_protected = false;
  bool cursor_fails = false;
  std::uint32_t accept_limit = ~0u;  // SendInput accepts at most this many of a batch

  bool monitor_unchanged(const Monitor&) override { return asked(!monitor_changed); }
  bool foreground_protected() override { return asked(foreground_is_protected); }
  bool protected_at(std::int32_t, std::int32_t) override { return asked(target_is_protected); }

  bool set_cursor_pos(std::int32_t x, std::int32_t y) override {
    if (cursor_fails) return asked(false);
    note("cursor " + std::to_string(x) + "," + std::to_string(y));
    return true;
  }

  // "mouse 0x2/0 0x4/0": one entry per SendInput, flags/data of each input.
  std::uint32_t send_mouse(std::span<const MouseInput> inputs) override {
    std::string line = "mouse";
    for (const MouseInput& m : inputs) line += " " + hex(m.flags) + "/" + std::to_string(static_cast<std::int32_t>(m.data));
    note(line);
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(inputs.size()), accept_limit);
  }

  // "keys 0x41/0x0/0x0 ...": vk/scan/flags of each input.
  std::uint32_t send_keys(std::span<const Keystroke> inputs) override {
    std::string line = "keys";
    for (const Keystroke& k : inputs) line += " " + hex(k.vk) + "/" + hex(k.scan) + "/" + hex(k.flags);
    note(line);
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(inputs.size()), accept_limit);
  }

  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  int questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }

 private:
  static std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
  }
  bool asked(bool answer) {
    std::lock_guard lock(mutex_);
    ++questions_;
    return answer;
  }
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(line));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
  int questions_ = 0;
};

}  // namespace qb::screen::test
