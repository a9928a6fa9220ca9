// libFuzzer target for the reader of the control channel, fed one message of "input-v1". The
// message is handled by a host (under the main window, in a console mode and in the fixture
// mode) whose operator "op" holds control under epoch 3 and watches the fixture's first monitor,
// and by an operator whose host is "host". Checks, for any input:
// - nothing crashes; only the session's own Error leaves the handler (a failed grant);
// - every reply is one JSON object whose "type" is one the host answers with;
// - the desktop receives input (beyond the release of a held button) only for a message that
//   carries the holder's epoch 3, and the fixture mode never reaches the desktop;
// - the held button is none, the left or the right one afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_message.h"
#include "base/runtime.h"
#include "call/session.h"
#include "call/session_internal.h"
#include "rtc/peer_configuration.h"
#include "rtc/peer_connection.h"
#include "screen/held_buttons.h"
#include "screen/input_desktop.h"

namespace {

using namespace qb;
using nlohmann::json;

void check(bool ok) {
  if (!ok) std::abort();
}

// Counts what would act on the desktop beyond letting go of a held button, which a monitor
// change or a new grant does for anyone.
class CountingDesktop final : public screen::InputDesktop {
 public:
  int inputs = 0;
  bool monitor_unchanged(const screen::Monitor&) override { return true; }
  bool foreground_protected() override { return false; }
  bool protected_at(std::int32_t, std::int32_t) override { return false; }
  bool set_cursor_pos(std::int32_t, std::int32_t) override {
    ++inputs;
    return true;
  }
  std::uint32_t send_mouse(std::span<const screen::MouseInput> m) override {
    for (const screen::MouseInput& input : m) {
      if (input.flags != screen::kLeftUp && input.flags != screen::kRightUp) ++inputs;
    }
    return static_cast<std::uint32_t>(m.size());
  }
  std::uint32_t send_keys(std::span<const screen::Keystroke> k) override {
    inputs += static_cast<int>(k.size());
    return static_cast<std::uint32_t>(k.size());
  }
};

struct World {
  Runtime runtime{1};
  rtc::PeerConnectionPtr connection =
      rtc::PeerConnection::create(runtime.executor(), rtc::make_peer_configuration(json::array()), {});
};

World& world() {
  static auto* w = new World();  // outlives the fuzzer's exit
  return *w;
}

struct Side {
  std::unique_ptr<call::Session> session;
  main::SignalingReceiver signaling;
  main::SessionReceiver events;
  main::FrameReceiver frames;
  WatchReceiver<main::ViewerDisplay> viewer;
  CountingDesktop desktop;
  std::vector<std::string> replies;
};

// A session with one peer whose control channel exists (on a connection that never meets a peer).
std::unique_ptr<Side> make_side(bool host, bool window, bool fixture, const std::string& peer) {
  auto side = std::make_unique<Side>();
  auto [sig_tx, sig_rx] = main::new_signaling_queue();
  auto [ev_tx, ev_rx] = main::new_session_queue();
  auto [fr_tx, fr_rx] = main::new_frame_queue();
  auto [view_tx, view_rx] = make_watch(main::ViewerDisplay{});
  side->signaling = std::move(sig_rx);
  side->events = std::move(ev_rx);
  side->frames = std::move(fr_rx);
  side->viewer = std::move(view_rx);
  side->session = call::new_session(host, true, std::move(sig_tx), std::move(ev_tx), std::move(fr_tx), window,
                                    std::move(view_tx), false);
  call::Session& s = *side->session;
  s.fixture = fixture;
  s.print_line = [](std::string_view) {};
  s.print_error = [](std::string_view) {};
  s.ask_customer = [](const std::string&) { return false; };
  s.screen_devices.input_desktop = &side->desktop;
  s.screen_devices.post_pointer = [](void*, std::int32_t, std::int32_t) {};
  s.screen_devices.send_control = [raw = side.get()](call::PeerLink&, const std::string& text) {
    raw->replies.push_back(text);
    return true;
  };
  call::Participant& p = s.participants[peer];
  p.ready = true;
  p.approved_name = "상담원";
  p.one_step = true;
  p.support_ready = true;
  call::PeerLink& link = p.link.emplace();
  link.input_channel = world().connection->create_data_channel("input-v1");
  if (host) {
    link.stream = std::make_shared<call::PeerStream>();
    link.stream->selected = s.monitors.front().id;
    link.stream->since = 10;
    link.stream->last_timestamp = 20;
    s.control_holder = peer;
    s.epoch = 3;
  }
  return side;
}

void handle(Side& side, const std::string& peer, const json& message) {
  try {
    world().runtime.block_on(call::handle_control_message(*side.session, peer, message));
  } catch (const Error&) {
    // A failed grant ends the session with its error; nothing else may escape.
  }
}

void check_replies(const Side& side) {
  static const char* kTypes[] = {"pong", "granted", "control-denied", "denied", "released",
                                 "applied", "pointed", "support-state"};
  for (const std::string& text : side.replies) {
    const json reply = json::parse(text, nullptr, false);
    check(reply.is_object());
    const std::string type = message_text(reply, "type");
    bool known = false;
    for (const char* t : kTypes) known = known || type == t;
    check(known);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json message = json::parse(data, data + size, nullptr, false);
  if (message.is_discarded()) return 0;
  const auto epoch = message_count(message, "epoch");
  for (const auto& [window, fixture] : {std::pair{true, false}, std::pair{false, false}, std::pair{false, true}}) {
    screen::held_buttons().store(screen::kLeftUp);
    auto host = make_side(true, window, fixture, "op");
    handle(*host, "op", message);
    check_replies(*host);
    if (host->desktop.inputs > 0) check(!fixture && epoch == 3u);
    const std::uint32_t held = screen::held_buttons().load();
    check(held == 0 || held == screen::kLeftUp || held == screen::kRightUp);
    world().runtime.block_on(call::close_participants(*host->session));
  }
  auto op = make_side(false, true, false, "host");
  handle(*op, "host", message);
  world().runtime.block_on(call::close_participants(*op->session));
  return 0;
}
