/*
 * Reserves one queue place before sending through a second; if the send fails, the throw destroys
 * the reservation, so the caller holds nothing.
 */
#include "window/local_dialog.h"

#include "base/error.h"

namespace qb::window {

DialogClosedPlace send_local_dialog_command(call::SessionSender& commands) {
  std::optional<DialogClosedPlace> place = commands.try_reserve();
  if (!place) throw Error("잠시 뒤 다시 시도하세요.");
  call::SessionEvent opened = call::event::Command{"local-dialog"};
  if (commands.try_send(std::move(opened)) != SendStatus::Ok) throw Error("잠시 뒤 다시 시도하세요.");
  return std::move(*place);
}

}  // namespace qb::window
