// libFuzzer target for the remote input events as the host applies them, fed one message of the
// input channel. Each event is applied on both fixture monitors (one of them left of and above
// the primary), from each held-button state, in the fixture mode and against a desktop that
// accepts everything. Checks, for any input:
// - nothing crashes or throws;
// - the fixture mode asks nothing of the desktop and sends nothing;
// - a reply is {"type":"released"} (for "up" only), or "applied" with a pixel of the monitor or
//   with the event's own "key" text (or "text");
// - mouse inputs never carry movement or absolute coordinates, a wheel turns at most ten notches,
//   keyboard inputs carry no flags but extended, key-up and Unicode, and presses and releases pair;
// - the held button is none, the left or the right one, and a real reply agrees with the
//   fixture's whenever the fixture mode replies for that type too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "screen/held_buttons.h"
#include "screen/input_desktop.h"
#include "screen/input_injection.h"
#include "screen/monitors.h"

namespace {

using namespace qb::screen;
using nlohmann::json;

void check(bool ok) {
  if (!ok) std::abort();
}

// Says yes to every question and accepts every input, checking each as it is sent.
class AcceptingDesktop final : public InputDesktop {
 public:
  bool asked = false;
  bool sent = false;
  bool monitor_unchanged(const Monitor&) override { return asked = true; }
  bool foreground_protected() override {
    asked = true;
    return false;
  }
  bool protected_at(std::int32_t, std::int32_t) override {
    asked = true;
    return false;
  }
  bool set_cursor_pos(std::int32_t, std::int32_t) override { return asked = true; }
  std::uint32_t send_mouse(std::span<const MouseInput> inputs) override {
    sent = true;
    for (const MouseInput& m : inputs) {
      check((m.flags & (0x0001 | 0x8000)) == 0);  // MOUSEEVENTF_MOVE, MOUSEEVENTF_ABSOLUTE
      const auto data = static_cast<std::int32_t>(m.data);
      check(m.flags == kWheel ? data >= -1200 && data <= 1200 : data == 0);
    }
    return static_cast<std::uint32_t>(inputs.size());
  }
  std::uint32_t send_keys(std::span<const Keystroke> inputs) override {
    sent = true;
    check(inputs.size() % 2 == 0);
    int down = 0;
    for (const Keystroke& k : inputs) {
      check((k.flags & ~std::uint32_t{0x0007}) == 0);
      down += (k.flags & 0x0002) ? -1 : 1;
      check(down >= 0);
    }
    check(down == 0);
    return static_cast<std::uint32_t>(inputs.size());
  }
};

void check_reply(const std::optional<json>& reply, const json& event, const Monitor& m) {
  if (!reply) return;
  check(reply->is_object());
  const std::string type = reply->at("type").get<std::string>();
  if (type == "released") {
    check(reply->size() == 1 && event.at("type") == "up");
    return;
  }
  check(type == "applied" && reply->size() == 3 - (reply->contains("key") ? 1 : 0));
  if (reply->contains("key")) {
    const json* key = event.contains("key") ? &event.at("key") : nullptr;
    check(key != nullptr && key->is_string() ? reply->at("key") == *key : reply->at("key") == "text");
    return;
  }
  const std::int64_t x = reply->at("x").get<std::int64_t>();
  const std::int64_t y = reply->at("y").get<std::int64_t>();
  check(x >= m.left && x < std::int64_t{m.left} + m.width && y >= m.top && y < std::int64_t{m.top} + m.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json event = json::parse(data, data + size, nullptr, false);
  if (event.is_discarded()) return 0;
  for (const Monitor& monitor : fixture_monitors()) {
    for (const std::uint32_t held : {0u, kLeftUp, kRightUp}) {
      AcceptingDesktop untouched;
      held_buttons().store(held);
      const std::optional<json> fixture_reply = apply_input_event(event, true, monitor, untouched);
      check(!untouched.asked && !untouched.sent);
      check_reply(fixture_reply, event, monitor);
      const std::uint32_t after = held_buttons().load();
      check(after == 0 || after == kLeftUp || after == kRightUp);

      AcceptingDesktop desktop;
      held_buttons().store(held);
      const std::optional<json> reply = apply_input_event(event, false, monitor, desktop);
      check_reply(reply, event, monitor);
      if (reply) check(fixture_reply == reply);
      check(held_buttons().load() == after);
    }
  }
  return 0;
}
