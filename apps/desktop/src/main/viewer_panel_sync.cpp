/*
 * Turns one session snapshot and the host's state into the texts, enabled flags and title that the
 * viewer's controls should carry. Only the first snapshot row counts; without a row the
 * file-transfer buttons are disabled. The conditions `sending`, `busy` and `offered` are worked
 * out once and shared by those buttons, so their states agree with each other.
 */
#include "main/viewer_panel_sync.h"

#include "viewer/tool_strip_labels.h"

namespace qb::main {

PanelSync panel_sync(const call::SessionSnapshot& snapshot, const std::optional<viewer::HostView>& host,
                     bool controlling, bool notes_loaded) {
  PanelSync out;
  // Null when the snapshot has no rows, so each use below has to test it first.
  const call::SnapshotRow* row = snapshot.rows.empty() ? nullptr : &snapshot.rows.front();
  const bool contact = snapshot.contact_label != nullptr;
  if (contact) out.base_title = viewer::base_title(snapshot.contact_label->label);

  // Notes already loaded keep the editor usable even if a later snapshot does not name the
  // contact.
  out.enabled.emplace_back(275, contact || notes_loaded);
  out.texts.emplace_back(193, snapshot.diagnostics_text);
  out.enabled.emplace_back(194, !snapshot.diagnostics_text.empty());

  // The file-transfer tab.
  const bool sending = row != nullptr && !snapshot.paused && row->files_open;
  const bool busy = row != nullptr && (row->clipboard_active || row->transferring);
  const bool offered = row != nullptr && (row->incoming_offer != nullptr || row->batch_offer != nullptr);
  out.texts.emplace_back(138, row != nullptr && !row->status.empty() ? row->status
                                                                      : std::string("보낼 파일이나 폴더를 선택하세요."));
  out.enabled.emplace_back(139, sending && !busy);
  out.enabled.emplace_back(203, sending && !busy);
  out.enabled.emplace_back(140, sending && offered);
  // Does not depend on `sending`, unlike its neighbours: with a transfer running in a paused
  // session, 139 is disabled while 141 stays enabled.
  out.enabled.emplace_back(141, row != nullptr && (busy || offered));
  out.enabled.emplace_back(204, sending && row->retry_available);
  out.texts.emplace_back(269, snapshot.clipboard_off ? "클립보드 켜기" : "클립보드 끄기");
  out.enabled.emplace_back(269, snapshot.clipboard_available);
  out.enabled.emplace_back(1027, contact);

  // The customer's window can be minimised by the operator who holds control of a desktop host.
  if (row != nullptr && row->has_control && !snapshot.paused && host && host->support_minimized && controlling &&
      !host->console) {
    // The field is itself optional; the test above makes this dereference valid.
    out.customer_minimised = *host->support_minimized;
  }

  out.relayed = snapshot.relayed;
  out.texts.emplace_back(1004, viewer::diagnostics_button_label(snapshot.relayed));

  // Stays empty without a row, so that `control_button` can tell a missing row from a row without
  // control.
  std::optional<viewer::ControlRow> control_row;
  if (row != nullptr) control_row = viewer::ControlRow{row->has_control, row->input_open, row->one_step};
  const viewer::ButtonState control =
      viewer::control_button(control_row, !snapshot.others.empty(), snapshot.control_requested, snapshot.paused);
  out.texts.emplace_back(1012, control.label);
  out.enabled.emplace_back(1012, control.enabled);

  out.texts.emplace_back(1013, viewer::transfer_button_label(busy, row != nullptr ? row->status : std::string()));
  // Ignores `busy`, so this button stays enabled during a transfer that disables 139 and 203.
  out.enabled.emplace_back(1013, sending);
  return out;
}

}  // namespace qb::main
