// What the main window shows of a session: an immutable copy built after every handled event
// and published only when it differs from the last one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "profile/contacts.h"

namespace qb::files {
struct IncomingOffer;
struct BatchOfferSummary;
}  // namespace qb::files

namespace qb::call {

// One row of the window's list: a pending join request or a ready peer.
struct SnapshotRow {
  std::optional<std::uint64_t> request_wait;  // request: seconds left
  std::optional<std::uint64_t> media_wait;    // ready peer: seconds since ready, until its first picture
  std::string id;
  std::string name;
  std::string status;  // the peer's transfer line
  std::shared_ptr<const files::IncomingOffer> incoming_offer;    // compared by identity
  std::shared_ptr<const files::BatchOfferSummary> batch_offer;   // compared by identity
  bool is_request = false;
  bool asks_control = false;
  bool has_control = false;
  bool one_step = false;
  bool grantable = false;
  bool input_open = false;
  bool files_open = false;
  bool retry_available = false;
  bool clipboard_active = false;
  bool clipboard_holder = false;
  bool clipboard_disabled = false;
  bool transferring = false;
};

struct SessionSnapshot {
  std::optional<std::uint64_t> approval_wait;
  std::optional<std::uint64_t> code_expiry;
  std::string access_code;
  std::vector<SnapshotRow> rows;
  std::string notice;
  std::vector<std::pair<std::string, std::string>> others;
  std::string diagnostics_text;
  std::optional<std::string> target_pc_id;
  std::shared_ptr<const profile::NoteTarget> contact_label;
  bool stable = false;
  bool server_unstable = false;
  bool renew_recent = false;
  bool clipboard_off = false;
  bool clipboard_available = false;
  bool paused = false;
  bool host_waiting_seen = false;
  bool control_requested = false;
  bool relayed = false;
  bool screen_quiet = false;

  // The window's change test: shared records by identity, the contact label by identity or by
  // its four texts.
  bool operator==(const SessionSnapshot& other) const;
};

bool participant_rows_eq(const std::vector<SnapshotRow>& a, const std::vector<SnapshotRow>& b);
bool string_pairs_eq(const std::vector<std::pair<std::string, std::string>>& a,
                     const std::vector<std::pair<std::string, std::string>>& b);
bool snapshot_texts_eq(const profile::NoteTarget& a, const profile::NoteTarget& b);

// Sorts rows by id bytes, stably (a prefix first, "10" before "9").
void order_rows(std::vector<SnapshotRow>& rows);

// Whole seconds left until `deadline`: milliseconds truncated, then rounded up; 0 when past.
std::uint64_t seconds_left(std::int64_t milliseconds_left);

}  // namespace qb::call
