// The state of one support call on either PC and the operations the live-session loop drives:
// signaling messages, queue events, commands, the periodic tick and the host's screen round.
// The Session is owned by the connection's task and touched only from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "call/access_state.h"
#include "call/diagnostics.h"
#include "screen/monitors.h"
#include "call/owned_task.h"
#include "call/peer_stream.h"
#include "call/screen_devices.h"
#include "call/session_event.h"
#include "call/session_queues.h"
#include "call/snapshot.h"
#include "call/viewer_link.h"
#include "clipboard/text_clipboard.h"
#include "console/console_link.h"
#include "file_clipboard/mod.h"
#include "files/transfer_state.h"
#include "profile/contacts.h"
#include "rtc/video_frames.h"

namespace qb::rtc {
class PeerConnection;
}

namespace qb::call {

using screen::Monitor;

// One peer's connection entry: the peer connection with its channels and video record, and the
// tasks that work on that connection. `remove_peer` drops it while the peer's admission stays.
struct PeerLink {
  std::shared_ptr<PeerStream> stream;  // host only: this operator's stream
  std::shared_ptr<rtc::PeerConnection> connection;
  ChannelHandle input_channel;
  ChannelHandle files_channel;
  ChannelHandle clipboard_channel;
  bool clipboard_requested = false;  // host: "clipboard-files-v1" was asked for once
  bool connecting = false;           // host: built while no ICE servers were known
  // Host: when the tick's last re-offer went out, until the operator's answer is applied.
  std::optional<Clock::time_point> reoffer_sent;
  // The first description exchange, kept until its LocalDescription has been handled.
  OwnedTask negotiation;
  OwnedTask recovery;         // the tick's ICE-restart offer
  OwnedTask clipboard_setup;  // the host's "clipboard-files-v1" creation
};

// Everything the session keeps about one peer, from its join request (on the operator: from the
// host's "ready") until it is removed; removing the peer is erasing this record. On the host a
// peer is an operator, on the operator the host.
struct Participant {
  // Host: a pending join request and its expiry (a deadline may come without a name).
  std::optional<std::string> request_name;
  std::optional<Clock::time_point> request_deadline;
  // Host: the open password challenge, and whether a proof admitted the peer.
  std::optional<Challenge> challenge;
  bool password_authenticated = false;
  // Host: the approved operator's display name.
  std::optional<std::string> approved_name;
  bool ready = false;  // it sent "ready"
  // When it became ready, until its first picture has gone through.
  std::optional<Clock::time_point> awaiting_media;
  bool support_ready = false;
  bool one_step = false;
  bool asks_control = false;  // host: its control request waits for the customer
  bool clipboard_disabled = false;
  // Operator: the host's offer, kept until the connection exists.
  std::optional<nlohmann::json> pending_offer;
  // These three outlive a connection that `remove_peer` drops for a rebuild.
  bool clipboard_setting_sent = false;
  bool relay_retry = false;  // its next offer carries "relayRetry"
  std::optional<Clock::time_point> recovered_at;  // the tick's last connection recovery
  // The file transfer with this peer; made with the record, torn down when the peer goes.
  files::TransferState transfer;
  std::optional<PeerLink> link;
};

// Ordered by the ids' bytes, so every walk over the peers (the window's rows included) comes in
// one fixed order.
using Participants = std::map<std::string, Participant, std::less<>>;

// A remote PC as history and contacts name it: its device address and display name.
struct PeerInfo {
  std::string device;
  std::string name;
  bool operator==(const PeerInfo&) const = default;
};

// Asks the customer a yes-or-no question; blocks the calling thread until the answer.
using CustomerQuestion = std::function<bool(const std::string& question)>;

// The time the session and its loop read, and the loop's wait for an instant. Tests put a clock
// of their own here.
struct SessionClock {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<Task<>(Clock::time_point)> sleep_until = [](Clock::time_point deadline) {
    return qb::sleep_until(deadline);
  };
};

using DisplayEncoders = std::map<StreamKey, std::unique_ptr<screen::DisplayEncoder>>;

// What the host last told its ready operators about the support role: the ready, approved
// operators (id, name) in byte order, who holds control, whether support is paused, and the epoch.
struct SupportState {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::optional<std::string> controller;
  bool paused = false;
  std::uint64_t epoch = 0;
  bool operator==(const SupportState&) const = default;
};

struct Session {
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Role and mode.
  bool is_host = false;
  bool fixture = false;
  bool console_host = false;
  bool window_session = false;  // runs under the main window
  bool remote_console = false;
  bool contact_checked = false;
  bool password_access = false;
  bool host_waiting_seen = false;
  bool paused = false;
  bool local_dialog_open = false;
  bool quiet = false;
  bool reconnecting = false;
  bool signaling_delayed = false;  // the server has not answered for a while (set by the loop)
  bool stable = false;
  // The installed host's tray session: records with the registry that the signed-in session
  // hosts, which makes the host service stand aside. Empty on every other executable.
  std::function<void()> mark_desktop_started;
  bool clipboard_off = false;
  bool quality_settled = false;
  bool ice_requested = false;
  bool control_requested = false;
  bool console_diagnostics = false;  // test builds: a console operator measures and prints
  std::uint8_t ice_retry_count = 0;

  // Links.
  void* clipboard_window = nullptr;  // the main window's handle, with window_session only
  main::SignalingSender signaling;
  main::SessionSender events;
  main::FrameSender frames;
  WatchSender<main::ViewerDisplay> viewer_display;
  std::shared_ptr<rtc::VideoCounters> video_counters;
  std::shared_ptr<std::atomic<bool>> pause_flag;
  std::shared_ptr<const profile::NoteTarget> contact_label;

  // Texts and identity.
  std::string agent;    // the operator's display name from the saved login
  std::string server;   // signaling server origin
  std::string target;   // operator: the access code or PC ID that was dialled
  std::string address;  // own participant id
  std::string access_code;
  std::string status;
  std::optional<PeerInfo> peer_info;
  std::optional<PeerInfo> connected_target;
  std::vector<std::pair<std::string, std::string>> others;

  // The peers, by participant id; at most 3 of them approved.
  Participants participants;

  // Control and admission, session-wide.
  std::uint64_t epoch = 0;
  std::optional<std::string> control_holder;
  std::optional<std::string> control_candidate;
  std::optional<std::string> clipboard_peer;
  // The text clipboard shared with `clipboard_peer`, and the system clipboard it reads and writes.
  clipboard::ClipboardTextSync text_clipboard;
  clipboard::SystemClipboard clipboard_system = clipboard::system_clipboard();
  std::optional<Clock::time_point> approval_deadline;  // operator: when its own join request expires
  std::optional<SupportState> support_state;  // host: the last state every ready operator got
  AccessState access;

  // Instants and ICE.
  std::optional<Clock::time_point> pointer_seen;
  std::optional<Clock::time_point> controller_priority_until;
  std::optional<Clock::time_point> ice_retry_at;
  std::optional<Clock::time_point> invite_expiry;
  std::optional<Clock::time_point> renew_sent;
  std::optional<Clock::time_point> ice_received;
  std::optional<nlohmann::json> ice_servers;

  // Host media: the monitors, one encoder per distinct stream, and the window in which every
  // stream is held down after several viewers struggled.
  std::vector<Monitor> monitors;
  // The installed host's link to the desktop service: the console pictures and input.
  std::optional<console::ConsoleLink> console_link;
  DisplayEncoders display_encoders;
  std::optional<Clock::time_point> economy_until;
  ScreenDevices screen_devices;
  int support_minimized = 2;
  SupportDrag support_drag;
  std::uint64_t round = 0;

  // Operator: the measurement of the connection to the host and its pings.
  Diagnostics diagnostics;

  // File clipboard context: the peer it serves, its lease and its own transfer state.
  files::TransferContext file_clipboard;
  // What the file clipboard asks of the machine (Explorer, the clipboard); fakes in tests.
  file_clipboard::ClipboardDesktop clipboard_desktop;

  // Raises the live loop's file-preparation source; blocking file jobs call it when they finish
  // (from their own threads).
  std::function<void()> wake_file_preparation;

  // Closes of removed peers' connections, waited for when the session ends.
  std::vector<TaskHandle> closing;

  // The clock the handlers and the loop read, and how the console modes ask the customer (a
  // message box on Windows).
  SessionClock clock;
  CustomerQuestion ask_customer;
  // Where console lines go (standard output and standard error by default).
  std::function<void(std::string_view)> print_line;
  std::function<void(std::string_view)> print_error;

  Clock::time_point now() const { return clock.now(); }
};

// The peer's record, or null.
Participant* find_participant(Session& s, std::string_view id);
const Participant* find_participant(const Session& s, std::string_view id);
// The peer's connection entry, or null when it has none.
PeerLink* find_link(Session& s, std::string_view id);
// On the operator the host's connection entry: the first peer that has one, or null.
PeerLink* first_link(Session& s);
// How many peers have a connection entry; how many are approved.
std::size_t link_count(const Session& s);
std::size_t approved_count(const Session& s);
// True when some peer has `flag` set (`&Participant::ready`, ...).
bool any_participant(const Session& s, bool Participant::*flag);
// Host: a join request or a request for control waits for the customer's answer.
bool customer_asked(const Session& s);

// A new session. On a host that is not the console host it reads the monitor list (the fixture
// pair with `fixture`) and throws that read's error.
std::unique_ptr<Session> new_session(bool host, bool fixture, main::SignalingSender signaling,
                                     main::SessionSender events, main::FrameSender frames, bool window_session,
                                     WatchSender<main::ViewerDisplay> viewer_display, bool console_host);

// Keeps the connection's pause record (it outlives the session) and takes `paused` from it.
void set_pause_flag_record(Session& s, std::shared_ptr<std::atomic<bool>> flag);

// Handles one signaling message (anything but "heartbeat"); throws what ends the session.
Task<> run_session_signal(Session& s, nlohmann::json message);

// Handles one entry of the session queue: false ends the session normally; throws what ends it
// with an error.
Task<bool> handle_session_event(Session& s, SessionEvent event);

// Carries out one command line: false for the stop words; throws a refusal whose text the caller
// shows.
Task<bool> handle_session_command(Session& s, std::string line);

// The periodic upkeep (every 180 ms).
Task<> run_session_tick(Session& s);

// One round of the host's screen cycle (every 10 ms while armed): expires unanswered challenges,
// keeps the monitor list and the main window's state current, captures and encodes every stream
// that is due and writes its frames to the operators who watch it, and sends "monitors" where an
// operator's view changed. Throws what ends the session.
Task<> run_host_screen(Session& s);

// Whether the host's screen cycle has anything to do: open challenges, participants or encoders.
bool host_screen_armed(const Session& s);

// Sends what finished file-preparation jobs prepared.
Task<> await_file_preparation(Session& s);

// Takes a peer out of the session (its record and every session-wide mention); prints
// "LEFT <id>". Its connection closes in the background.
Task<> remove_participant(Session& s, std::string id);

// Drops one peer's connection entry, keeping its admission state.
void remove_peer(Session& s, const std::string& id);

// The end of the session's peers: every task started for them stops, the records go and their
// connections close one after another, and the closes begun by earlier removals are waited for.
Task<> close_participants(Session& s);

// Operator under the window: records the connection once the host's control channel is open.
void record_connection(Session& s);

// Appends one history event for the connected host; a failure goes to the status text.
void append_history(Session& s, std::string_view event);

// Lets go of mouse buttons that injected input still holds: through the console link when there
// is one (a full or closed link throws), otherwise by the system's input.
void release_input(Session& s);

// The window's view of the session.
SessionSnapshot snapshot_session(const Session& s);

// True once the participant's first picture has been sent under its current stream settings.
bool first_frame_sent(const Session& s, const std::string& id);

// The session's console lines.
void print_line(const Session& s, std::string_view line);
void print_error(const Session& s, std::string_view line);
// The same console (standard error with `error`) as a function that does not need the session.
std::function<void(std::string_view)> console_writer(const Session& s, bool error);

}  // namespace qb::call
