/*
 * Turns the live session into a SessionSnapshot, a value that can be kept and compared without
 * touching the session again. snapshot_session reads the clock once, so the times in one snapshot
 * refer to the same moment, and it reduces them to whole seconds, so that snapshots taken shortly
 * after each other can be equal. Rows are put in id order because the comparison goes position by
 * position. The equality operators list their fields by hand: a field added to the snapshot or its
 * rows must be added there too, or its changes go unnoticed.
 */
#include "call/snapshot.h"

#include <algorithm>

#include "call/session.h"
#include "files/file_transfer.h"
#include "files/files_routing.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;

std::optional<std::uint64_t> left_until(std::optional<Clock::time_point> deadline, Clock::time_point now) {
  // No deadline stays empty, which differs from 0, the value for a deadline that has passed.
  if (!deadline) return std::nullopt;
  return seconds_left(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count());
}

bool texts_equal(const std::shared_ptr<const profile::NoteTarget>& a, const std::shared_ptr<const profile::NoteTarget>& b) {
  // Two missing labels are equal, one missing label is a difference. Labels are rebuilt as new
  // objects, so beyond the quick pointer test their texts decide.
  if (!a || !b) return !a && !b;
  return a == b || snapshot_texts_eq(*a, *b);
}

}  // namespace

std::uint64_t seconds_left(std::int64_t milliseconds_left) {
  if (milliseconds_left <= 0) return 0;
  // Rounds up, so a countdown reaches 0 only when the time is really over: 1 and 1000 milliseconds
  // give 1, 1001 gives 2.
  return (static_cast<std::uint64_t>(milliseconds_left) + 999) / 1000;
}

void order_rows(std::vector<SnapshotRow>& rows) {
  if (rows.size() < 2) return;
  // A participant can have a request row and a ready row under the same id. The stable sort keeps
  // them in the order they were added, request first, so equal states give equal lists.
  std::stable_sort(rows.begin(), rows.end(), [](const SnapshotRow& a, const SnapshotRow& b) { return a.id < b.id; });
}

bool participant_rows_eq(const std::vector<SnapshotRow>& a, const std::vector<SnapshotRow>& b) {
  // Checked first because the loop indexes both lists by the length of `a`.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const SnapshotRow& x = a[i];
    const SnapshotRow& y = b[i];
    const bool flags = x.is_request == y.is_request && x.asks_control == y.asks_control &&
                       x.has_control == y.has_control && x.one_step == y.one_step && x.grantable == y.grantable &&
                       x.input_open == y.input_open && x.files_open == y.files_open &&
                       x.retry_available == y.retry_available && x.clipboard_active == y.clipboard_active &&
                       x.clipboard_holder == y.clipboard_holder && x.clipboard_disabled == y.clipboard_disabled &&
                       x.transferring == y.transferring;
    if (!flags || x.id != y.id || x.name != y.name || x.request_wait != y.request_wait ||
        x.media_wait != y.media_wait || x.incoming_offer != y.incoming_offer || x.batch_offer != y.batch_offer ||
        x.status != y.status) {
      return false;
    }
  }
  return true;
}

bool string_pairs_eq(const std::vector<std::pair<std::string, std::string>>& a,
                     const std::vector<std::pair<std::string, std::string>>& b) {
  return a == b;
}

bool snapshot_texts_eq(const profile::NoteTarget& a, const profile::NoteTarget& b) {
  return a.server == b.server && a.address == b.address && a.session == b.session && a.label == b.label;
}

bool SessionSnapshot::operator==(const SessionSnapshot& o) const {
  const bool flags = stable == o.stable && server_unstable == o.server_unstable && renew_recent == o.renew_recent &&
                     clipboard_off == o.clipboard_off && clipboard_available == o.clipboard_available &&
                     paused == o.paused && host_waiting_seen == o.host_waiting_seen &&
                     control_requested == o.control_requested && relayed == o.relayed && screen_quiet == o.screen_quiet;
  // The plain flags are compared first, so the rows and texts are only walked when the flags
  // agree.
  return flags && access_code == o.access_code && approval_wait == o.approval_wait && code_expiry == o.code_expiry &&
         participant_rows_eq(rows, o.rows) && notice == o.notice && string_pairs_eq(others, o.others) &&
         diagnostics_text == o.diagnostics_text && target_pc_id == o.target_pc_id &&
         texts_equal(contact_label, o.contact_label);
}

SessionSnapshot snapshot_session(const Session& s) {
  const auto now = s.now();
  SessionSnapshot snap;
  if (!s.is_host) snap.approval_wait = left_until(s.approval_deadline, now);
  snap.code_expiry = left_until(s.invite_expiry, now);
  snap.access_code = s.access_code;
  // True in an operator's window while its viewer exists but has no display list yet. Every ready
  // row then counts as one-step, whatever the participant's own flag says.
  const bool awaiting_viewer = s.window_session && !s.is_host && !s.console_host && !s.remote_console && !s.fixture &&
                               s.viewer_display && s.viewer_display.get().display_list.is_null();
  for (const auto& [id, peer] : s.participants) {
    // An open request gets a row of its own, apart from the ready row below. A participant with
    // neither a request nor readiness gives no row.
    if (peer.request_name) {
      SnapshotRow row;
      row.id = id;
      row.name = *peer.request_name;
      row.is_request = true;
      row.request_wait = left_until(peer.request_deadline, now);
      snap.rows.push_back(std::move(row));
    }
    if (!peer.ready) continue;
    SnapshotRow row;
    row.id = id;
    row.name = peer.approved_name.value_or("고객 PC");
    if (peer.awaiting_media) {
      // This one counts up from the moment the wait began and rounds down, so 2.9 seconds show as
      // 2; a negative result becomes 0.
      row.media_wait = static_cast<std::uint64_t>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::seconds>(now - *peer.awaiting_media).count()));
    }
    row.asks_control = peer.asks_control;
    row.has_control = s.control_holder == id;
    row.one_step = peer.one_step || awaiting_viewer;
    // Control can be granted only on the host, to an operator that announced itself and no longer
    // waits for media, and only while no other candidate is recorded.
    row.grantable = s.is_host && peer.support_ready && !peer.awaiting_media && !s.control_candidate;
    if (peer.link) {
      row.input_open = peer.link->input_channel != nullptr;
      row.files_open = peer.link->files_channel != nullptr;
    }
    const bool clipboard_bound = s.file_clipboard.peer_id == id;
    // A pause takes away the holder mark, but a transfer or paste still running keeps
    // clipboard_active set.
    row.clipboard_holder = clipboard_bound && !s.paused;
    row.clipboard_active = clipboard_bound && files::transfer_or_paste_busy(s.file_clipboard.transfer);
    row.status = files::batch_status_text(peer.transfer, now);
    // The row tells of the file clipboard's paste while the peer's own transfer is idle.
    if (clipboard_bound && !files::transfer_busy(peer.transfer)) {
      std::string clipboard = file_clipboard::file_clipboard_status_text(s.file_clipboard, now);
      // An empty clipboard text leaves the status of the participant's own transfer in place.
      if (!clipboard.empty()) row.status = std::move(clipboard);
    }
    row.incoming_offer = peer.transfer.incoming_offer;
    row.batch_offer = files::batch_offer_summary(peer.transfer.batch);
    row.transferring = files::transfer_busy(peer.transfer);
    row.retry_available = !peer.transfer.batch.retry_items.empty();
    row.clipboard_disabled = peer.clipboard_disabled;
    snap.rows.push_back(std::move(row));
  }
  order_rows(snap.rows);
  // While reconnecting, the fixed notice covers the session's status, which is kept and shows
  // again afterwards.
  snap.notice = s.reconnecting ? "회선이 끊겨 재연결 중입니다." : s.status;
  snap.others = s.others;
  snap.diagnostics_text = s.diagnostics.text;
  // A device text that is no fixed PC ID is left out, so target_pc_id is filled only with a
  // well-formed one.
  if (s.connected_target && is_fixed_pc_id_any_case(s.connected_target->device)) {
    snap.target_pc_id = s.connected_target->device;
  }
  snap.contact_label = s.contact_label;
  snap.stable = s.stable;
  snap.server_unstable = s.signaling_delayed;
  // True for ten seconds after a renewal request; a new code or a refusal from the server clears
  // the time and ends it earlier.
  snap.renew_recent = s.renew_sent && (*s.renew_sent > now || now - *s.renew_sent < 10s);
  snap.clipboard_off = s.clipboard_off;
  snap.clipboard_available = !s.console_host && !s.remote_console;
  snap.paused = s.paused;
  snap.host_waiting_seen = s.host_waiting_seen;
  snap.control_requested = s.control_requested;
  // Only the operator reports the relay, and not while reconnecting, when the path in the
  // diagnostics is not consulted.
  snap.relayed = !s.is_host && !s.reconnecting && s.diagnostics.path == kPathRelay;
  // A quiet screen is reported only while signaling is on time, support is not paused, and the
  // noted ping time is unset or less than two seconds old.
  snap.screen_quiet = s.quiet && !s.signaling_delayed && !s.paused && (!s.diagnostics.ping_sent_at || now - *s.diagnostics.ping_sent_at < 2s);
  return snap;
}

}  // namespace qb::call
