// What the window shows of a running session: texts, visibility and enabled state of the header,
// the sidebar and the session pages, computed from the latest snapshot and the window's flags.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call/snapshot.h"

namespace qb::window {

// The receive-files offer kept for page 7: the offering participant and the offer it made.
struct PendingOffer {
  std::string participant;
  std::shared_ptr<const files::BatchOfferSummary> offer;
};

struct StatusInputs {
  const call::SessionSnapshot* snapshot = nullptr;
  std::uint8_t page = 0;
  bool installed = false;
  std::optional<std::string> selected{};
  std::optional<PendingOffer> file_offer{};
  std::optional<std::string> last_code{};
  bool stop_requested = false;
  bool closing = false;
  bool invite = false;  // the host pressed "추가 초대": the code is shown again
  bool hosting = false;
  bool password_access = false;
  bool operator_login_saved = false;
  bool request_card_shown = false;  // the screen shows the single-request card (130 hidden)
};

// What one control should become; an absent member is left as it is.
struct ControlView {
  std::optional<std::string> text;
  std::optional<bool> visible;
  std::optional<bool> enabled;
  bool operator==(const ControlView&) const = default;
};

struct StatusView {
  std::map<std::uint32_t, ControlView> controls;
  // The single-request state changed: the request card's controls are placed again and the
  // whole window is repainted.
  bool relayout_request_card = false;
  bool single_request = false;
};

// The view of `in`; `in.snapshot` must be set.
StatusView refresh_status(const StatusInputs& in);

// The "1234  5678" form of an 8-character code, else "----  ----".
std::string code_text(const std::string& code);

// The participant selector's items and the row it selects.
struct ParticipantList {
  std::vector<std::string> items;
  int index = 0;
  std::optional<std::string> selected{};
};
ParticipantList fill_participant_list(const call::SessionSnapshot& snapshot, const std::optional<std::string>& selected);

// One item of the participant selector: name, state and the start of the id.
std::string participant_item(const call::SnapshotRow& row, bool paused);

// The snapshot row whose id is `selected`, or null.
const call::SnapshotRow* selected_participant_row(const call::SessionSnapshot& snapshot,
                                                  const std::optional<std::string>& selected);

}  // namespace qb::window
