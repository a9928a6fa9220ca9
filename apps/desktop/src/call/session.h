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
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "call/access_state.h"
#include "call/diagnostics.h"
#include "call/monitors.h"
#include "call/session_event.h"
#include "call/snapshot.h"
#include "main/session_queues.h"
#include "main/viewer_handover.h"
#include "profile/contacts.h"
#include "rtc/video_frames.h"

namespace qb::rtc {
class PeerConnection;
}
namespace qb::files {
struct TransferState;
}
namespace qb::screen {
struct DisplayEncoder;
struct ConsoleLink;
}  // namespace qb::screen

namespace qb::call {

struct HostVideo;

// One peer of the call: on the host an approved operator, on the operator the host. Its
// connection, channels, transfer and video records are filled by the transport, file and screen
// parts of the program.
struct Participant {
  std::shared_ptr<files::TransferState> transfer;
  std::shared_ptr<HostVideo> video;  // host only: the sending state of this operator's stream
  std::shared_ptr<rtc::PeerConnection> connection;
  ChannelHandle input_channel;
  ChannelHandle files_channel;
  ChannelHandle clipboard_channel;
  bool clipboard_requested = false;  // host: "clipboard-files-v1" was asked for once
  // Host: when the tick's last re-offer went out, until the operator's answer is applied.
  std::optional<Clock::time_point> reoffer_sent;
};

// A remote PC as history and contacts name it: its device address and display name.
struct PeerInfo {
  std::string device;
  std::string name;
  bool operator==(const PeerInfo&) const = default;
};

// Asks the customer a yes-or-no question; blocks the calling thread until the answer.
using CustomerQuestion = std::function<bool(const std::string& question)>;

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
  std::shared_ptr<screen::ConsoleLink> console_link;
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

  // Control and admission.
  std::uint64_t epoch = 0;
  std::optional<std::string> control_holder;
  std::optional<std::string> control_candidate;
  std::optional<std::string> clipboard_peer;
  std::unordered_map<std::string, std::string> request_names;
  std::unordered_map<std::string, Clock::time_point> request_deadlines;
  std::unordered_map<std::string, std::string> approved;  // never more than 3
  std::unordered_set<std::string> control_requests;
  std::unordered_set<std::string> one_step;
  std::unordered_set<std::string> ready_peers;
  std::unordered_set<std::string> support_ready;
  std::unordered_map<std::string, Clock::time_point> first_screen_deadlines;  // id -> became ready
  std::unordered_set<std::string> clipboard_disabled;
  std::unordered_set<std::string> clipboard_setting_sent;
  std::unordered_set<std::string> connecting_peers;
  std::unordered_set<std::string> relay_retried;
  std::unordered_map<std::string, nlohmann::json> pending_offers;
  std::unordered_map<std::string, TaskHandle> negotiation_tasks;
  std::unordered_map<std::string, Clock::time_point> recovery_times;
  std::optional<nlohmann::json> support_state;
  std::unordered_map<std::string, Participant> participants;
  AccessState access;

  // Instants and ICE.
  std::optional<Clock::time_point> pointer_seen;
  std::optional<Clock::time_point> controller_priority_until;
  std::optional<Clock::time_point> ice_retry_at;
  std::optional<Clock::time_point> invite_expiry;
  std::optional<Clock::time_point> renew_sent;
  std::optional<Clock::time_point> ice_received;
  std::optional<nlohmann::json> ice_servers;

  // Host media.
  std::vector<Monitor> monitors;
  std::map<std::string, std::shared_ptr<screen::DisplayEncoder>> display_encoders;
  int support_minimized = 2;
  int support_drag = 0;
  std::uint64_t round = 0;

  // Operator: the measurement of the connection to the host and its pings.
  Diagnostics diagnostics;

  // File clipboard context: the peer it serves and its lease.
  std::optional<std::string> file_clipboard_peer;
  std::string file_clipboard_lease;

  // The clock the handlers read (tests set their own instants), and how the console modes ask
  // the customer (a message box on Windows).
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
  CustomerQuestion ask_customer;
  // Where console lines go (standard output and standard error by default).
  std::function<void(std::string_view)> print_line;
  std::function<void(std::string_view)> print_error;

  Clock::time_point now() const { return clock(); }
};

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

// One round of the host's screen cycle (every 10 ms while armed): expires unanswered challenges.
Task<> run_host_screen(Session& s);

// Sends what finished file-preparation jobs prepared.
Task<> await_file_preparation(Session& s);

// Takes a peer out of every table of the session; prints "LEFT <id>".
Task<> remove_participant(Session& s, std::string id);

// Drops one peer's connection entry, keeping its admission state.
void remove_peer(Session& s, const std::string& id);

// Operator under the window: records the connection once the host's control channel is open.
void record_connection(Session& s);

// Appends one history event for the connected host; a failure goes to the status text.
void append_history(Session& s, std::string_view event);

// Lets go of mouse buttons that injected input still holds.
void release_input(Session& s);

// The window's view of the session.
SessionSnapshot snapshot_session(const Session& s);

// True when the host's console link is present.
bool has_console_link(const Session& s);

// True once the participant's first picture has been sent under its current stream settings.
bool first_frame_sent(const Session& s, const std::string& id);

// Writes `paused` into every participant's transfer pause flag.
void set_flag_all_peers(Session& s);

// The session's console lines.
void print_line(const Session& s, std::string_view line);
void print_error(const Session& s, std::string_view line);

}  // namespace qb::call
