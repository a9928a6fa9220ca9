// What the viewer's tool strip and side panel show of the session (main-window case): labels,
// enabled states and panel texts from the session snapshot and the host's state. Pure; the run
// loop writes what differs into the controls once per turn when either source changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "call/snapshot.h"
#include "viewer/viewer_commands.h"

namespace qb::main {

struct PanelSync {
  std::vector<std::pair<std::uint16_t, std::string>> texts;
  std::vector<std::pair<std::uint16_t, bool>> enabled;
  // "Quillbeam · 고객 <label>" once the snapshot names the contact.
  std::optional<std::string> base_title;
  bool relayed = false;
  // The customer's main window: minimised or not, none while the button cannot be used.
  std::optional<bool> customer_minimised;
};

// `controlling` is the viewer cell's control flag; `notes_loaded` whether the contact's notes
// are in the editor.
PanelSync panel_sync(const call::SessionSnapshot& snapshot, const std::optional<viewer::HostView>& host,
                     bool controlling, bool notes_loaded);

}  // namespace qb::main
