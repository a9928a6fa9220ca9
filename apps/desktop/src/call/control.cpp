// The one reader of the "input-v1" channel: the dispatch both roles share, the support path and
// the clipboard-setting receipt, and the host's rows for an operator's messages. Each row is a
// function over one message; the host's routes are a table.
#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_message.h"
#include "call/control_vocabulary.h"
#include "call/file_clipboard_session.h"
#include "call/host_screen.h"
#include "call/messages.h"
#include "call/session_internal.h"
#include "call/transport.h"
#include "console/console_client.h"
#include "console/time_limit.h"
#include "screen/input_injection.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;

// Pointers shown on the customer's screen, one per this interval for the whole session.
constexpr auto kPointerInterval = 120ms;
// Input pushes file transfers back by this much, so that they give way to the operator's work.
constexpr auto kInputPacing = 350ms;

// One message from an operator, with what every host row reads.
struct HostMessage {
  Session& s;
  const std::string& peer_id;
  Participant& peer;
  const std::string& type;
  const nlohmann::json& m;

  PeerStream* stream() const { return peer.link ? peer.link->stream.get() : nullptr; }
  // A reply on the sender's control channel; a failed send is ignored.
  void reply(const std::string& text) const {
    if (peer.link) s.screen_devices.send_control(*peer.link, text);
  }
};

bool in_support_role(const Session& s) { return s.window_session && !s.fixture && !s.console_host && !s.remote_console; }

const Monitor* find_monitor(const Session& s, const std::string& id) {
  auto it = std::find_if(s.monitors.begin(), s.monitors.end(), [&](const Monitor& m) { return m.id == id; });
  return it == s.monitors.end() ? nullptr : &*it;
}

// A participant's announcement of its clipboard sharing and of whether it takes part in the
// one-step flow; an operator outside that flow gets no automatic control.
Task<> receive_clipboard_setting(Session& s, const std::string& peer_id, Participant& peer, const nlohmann::json& m) {
  if (in_support_role(s) && message_flag(m, "oneStep")) {
    peer.one_step = true;
    s.control_requested = false;
  } else if (s.control_candidate == peer_id && !peer.one_step) {
    s.control_candidate.reset();
  }
  peer.clipboard_disabled = !message_flag(m, "enabled");
  if (s.control_holder == peer_id) reset_text_clipboard(s);
  co_await send_clip_access(s);
  co_await send_clip_hello(s);
}

// "support-ready" and "support-pass" on the host; "support-state" on the operator.
Task<> on_support_message(Session& s, const std::string& peer_id, Participant& peer, const ChannelHandle& channel,
                          const std::string& type, const nlohmann::json& m) {
  if (!in_support_role(s) || !peer.ready || !peer.one_step) co_return;
  if (!s.is_host) {
    if (type == "support-state") co_await on_operator_control(s, peer_id, channel, type, m);
    co_return;
  }
  if (!peer.approved_name) co_return;
  if (type == "support-ready") {
    peer.support_ready = true;
    co_await run_support_channel(s);
    co_return;
  }
  const auto to_value = m.find("to");
  if (type != "support-pass" || to_value == m.end() || !to_value->is_string()) co_return;
  const std::string to = to_value->get<std::string>();
  const Participant* target = find_participant(s, to);
  if (!keys_pair_present(s, peer_id, to, m) || target == nullptr || !target->ready || !target->approved_name ||
      target->awaiting_media) {
    co_return;
  }
  co_await grant_control(s, to);
  co_await run_support_channel(s);
}

Task<> on_ping(HostMessage& h) {
  PeerStream* stream = h.stream();
  if (stream != nullptr) rtc::apply_ping_to_delay_trend(stream->trend, h.m, h.s.now());
  const bool quiet = !h.s.paused && stream != nullptr && stream_quiet(h.s, *stream, h.s.now());
  h.reply(msg::pong(message_count(h.m, "n"), quiet));
  co_return;
}

Task<> on_viewer_visibility(HostMessage& h) {
  auto hidden = h.m.find("hidden");
  if (h.stream() != nullptr && hidden != h.m.end() && hidden->is_boolean()) h.stream()->hidden = hidden->get<bool>();
  co_return;
}

Task<> on_quality(HostMessage& h) {
  auto mode = h.m.find("mode");
  const auto preset = parse_quality_keyword(mode == h.m.end() ? nullptr : &*mode);
  PeerStream* stream = h.stream();
  if (stream != nullptr && preset && *preset != stream->quality) {
    stream->quality = *preset;
    stream->monitors_dirty = true;
  }
  co_return;
}

// The operator picked a monitor of the host's list; another id than its own restarts its
// picture there. Ids the host does not have are ignored.
Task<> on_select_monitor(HostMessage& h) {
  PeerStream* stream = h.stream();
  if (stream == nullptr) co_return;
  const Monitor* monitor = find_monitor(h.s, message_text(h.m, "id"));
  if (monitor == nullptr || monitor->id == stream->selected) co_return;
  if (!h.s.console_host && h.s.control_holder == h.peer_id) release_input(h.s);
  select_peer_monitor(*stream, monitor->id);
}

// The operator's pointing tool: a ring on the customer's screen where the operator points.
Task<> on_pointer(HostMessage& h) {
  Session& s = h.s;
  const auto now = s.now();
  if (s.pointer_seen && now - *s.pointer_seen < kPointerInterval) co_return;
  PeerStream* stream = h.stream();
  if (stream == nullptr || !frame_accepted(*stream, h.m, true)) co_return;
  const Monitor* monitor = find_monitor(s, stream->selected);
  if (monitor == nullptr) co_return;
  const auto x = h.m.find("x");
  const auto y = h.m.find("y");
  if (x == h.m.end() || y == h.m.end() || !x->is_number() || !y->is_number()) co_return;
  const auto pixel = screen::normalized_to_pixel(x->get<double>(), y->get<double>(), monitor->width, monitor->height);
  if (!pixel) co_return;
  s.pointer_seen = now;
  const std::int32_t sx = monitor->left + pixel->x;
  const std::int32_t sy = monitor->top + pixel->y;
  if (s.clipboard_window != nullptr) s.screen_devices.post_pointer(s.clipboard_window, sx, sy);
  if (s.fixture) h.reply(msg::pointed(sx, sy));
}

Task<> on_request_control(HostMessage& h) {
  Session& s = h.s;
  if (h.peer.one_step) co_return;  // control moves by the support flow there
  if (s.control_candidate == h.peer_id) s.control_candidate.reset();
  if (h.peer.password_authenticated && !s.control_holder && !s.control_candidate) {
    co_await grant_control(s, h.peer_id);
    co_return;
  }
  if (s.console_host) {
    h.reply(msg::kControlDenied);
    co_return;
  }
  if (s.window_session) {
    h.peer.asks_control = true;  // the main window asks the customer
    co_return;
  }
  try {
    ask_customer_in_background(s, *h.peer.approved_name + " 님에게 마우스와 키보드 제어를 허용할까요?",
                               std::string(kControlApproved) + " " + h.peer_id, "deny-control " + h.peer_id);
  } catch (const Error&) {
    h.reply(msg::kControlDenied);
  }
}

constexpr auto kConsoleAnswerLimit = 3s;

// Input for the installed host's console session: it goes through the console link, and only
// for the picture the operator saw (same size and generation); the worker's answer is awaited.
Task<> on_console_input(HostMessage& h) {
  Session& s = h.s;
  console::ConsoleLink& link = *s.console_link;
  if (h.type == "up") {
    release_input(s);
    co_return;
  }
  PeerStream* stream = h.stream();
  if (stream == nullptr || !frame_accepted(*stream, h.m, true) || s.monitors.empty()) co_return;
  const Monitor& display = s.monitors.front();
  const std::uint64_t generation = console::console_generation(display.id);
  const console::ConsoleFrame frame = link.frames.get();
  if (!frame.live || link.inputs.is_closed() || frame.width != static_cast<std::uint64_t>(display.width) ||
      frame.height != static_cast<std::uint64_t>(display.height) || frame.generation != generation) {
    co_return;
  }
  auto [done, answer] = console::make_console_completion();
  console::offer_console_input(link.inputs, console::ConsoleInput{std::move(done), console::Request::input(generation, h.m)});
  if (!co_await console::within(kConsoleAnswerLimit, answer.recv())) throw Error(std::string(console::kConsoleLinkClosed));
}

// Input of the operator who holds control, under the current epoch; "up" first, since it carries
// no frame and must always let go of a held button.
Task<> on_input(HostMessage& h) {
  Session& s = h.s;
  if (s.control_holder != h.peer_id || !epoch_is(h.m, s.epoch)) {
    if (s.fixture && h.type == "click") h.reply(msg::kDenied);
    co_return;
  }
  if (s.console_link) {
    co_await on_console_input(h);
    co_return;
  }
  if (s.console_host) co_return;  // its input goes only through the console link
  if (h.type == "up") {
    release_input(s);
    if (s.fixture) h.reply(msg::kReleased);
    co_return;
  }
  // A paste that follows the operator's clipboard text pastes only once that text is here.
  if (message_flag(h.m, "syncedPaste") && !s.text_clipboard.applied) co_return;
  if (h.type == "clipboard-ready") {
    s.clipboard_peer = h.peer_id;
    reset_text_clipboard(s);
    co_return;
  }
  if (h.type == "clipboard") {
    co_await receive_host_clipboard(s, h.peer_id, h.m);
    co_return;
  }
  PeerStream* stream = h.stream();
  if (stream == nullptr) co_return;
  const bool framed = frame_accepted(*stream, h.m, false);
  if (!framed) {
    if (s.fixture && h.type == "click") h.reply(msg::kDenied);
    co_return;
  }
  if (stream->profile) {
    auto encoder = s.display_encoders.find(stream_key(stream->selected, *stream->profile));
    if (encoder != s.display_encoders.end()) screen::note_frame_sent(*encoder->second, s.now());
    extend_transfer_pacers(s, h.peer, kInputPacing);
  }
  const Monitor* monitor = find_monitor(s, stream->selected);
  if (monitor == nullptr) {
    if (s.fixture && h.type == "click") h.reply(msg::kDenied);
    co_return;
  }
  if (s.clipboard_window != nullptr && !s.fixture && !customer_asked(s) && h.peer.ready &&
      message_count(h.m, "frame") &&
      handle_support_window(s.support_drag, *s.screen_devices.customer_window, s.clipboard_window, h.m, *monitor,
                            s.screen_devices.monitor_unchanged)) {
    co_return;
  }
  if (auto answer = screen::apply_input_event(h.m, s.fixture, *monitor, *s.screen_devices.input_desktop)) {
    h.reply(answer->dump());
  } else if (s.fixture && h.type == "click") {
    h.reply(msg::kDenied);
  }
}

using HostRow = Task<> (*)(HostMessage&);

// The rows an approved operator may use whatever holds control; pause stops none of them.
constexpr std::pair<std::string_view, HostRow> kOpenRows[] = {
    {"ping", on_ping},
    {"viewer-visibility", on_viewer_visibility},
    {"quality", on_quality},
    {"select-monitor", on_select_monitor},
};

Task<> on_host_message(HostMessage& h) {
  if (!h.peer.approved_name) co_return;
  for (const auto& [type, row] : kOpenRows) {
    if (h.type == type) {
      co_await row(h);
      co_return;
    }
  }
  if (h.type == "pointer" && !h.s.paused) {
    co_await on_pointer(h);
    co_return;
  }
  if (h.s.paused) {
    if (h.type == "request-control" && !h.s.fixture) {
      h.reply(msg::kControlDenied);
    } else if (h.s.fixture) {
      h.reply(msg::kDenied);
    }
    co_return;
  }
  if (h.type == "request-control" && !h.s.fixture) {
    co_await on_request_control(h);
    co_return;
  }
  co_await on_input(h);
}

void on_operator_message(Session& s, const std::string& type, const nlohmann::json& m) {
  if (type == "pong") {
    const auto n = message_count(m, "n");
    if (n && accept_pong(s.diagnostics, *n, s.now())) s.quiet = message_flag(m, "quiet");
    return;
  }
}

}  // namespace

Task<> handle_control_message(Session& s, const std::string& peer_id, nlohmann::json m) {
  Participant* peer = find_participant(s, peer_id);
  if (peer == nullptr || !peer->link || !peer->link->input_channel) co_return;
  ChannelHandle channel = peer->link->input_channel;
  const std::string type = message_text(m, "type");
  if (type == "support-ready" || type == "support-state" || type == "support-pass") {
    co_await on_support_message(s, peer_id, *peer, channel, type, m);
    co_return;
  }
  if (type == "clipboard-setting" && peer->ready) {
    // Test builds' measuring console operator shows the host's setting as it arrives.
    if (s.console_diagnostics) print_line(s, "CLIPBOARD_SETTING " + m.dump());
    co_await receive_clipboard_setting(s, peer_id, *peer, m);
    co_return;
  }
  if (s.is_host && s.local_dialog_open && type != "select-monitor" && type != "quality" && type != "ping") co_return;
  if (!file_clipboard_allowed(s, peer_id) && (type == "clipboard" || message_flag(m, "syncedPaste"))) co_return;
  if (s.is_host) {
    HostMessage h{s, peer_id, *peer, type, m};
    co_await on_host_message(h);
  } else if (type == "clipboard") {
    co_await receive_operator_clipboard(s, peer_id, m);
  } else if (!co_await on_operator_control(s, peer_id, channel, type, m)) {
    on_operator_message(s, type, m);
  }
}

}  // namespace qb::call
