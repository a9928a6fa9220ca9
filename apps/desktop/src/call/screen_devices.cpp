/*
 * Default peer check and control send: a missing connection or channel gives false.
 */
#include "call/screen_devices.h"

#include "base/error.h"
#include "call/session.h"
#include "rtc/peer_connection.h"

namespace qb::call {

bool ScreenDevices::peer_connected(const PeerLink& link) {
  return link.connection && link.connection->state() == rtc::PeerState::connected;
}

bool ScreenDevices::send_when_open(PeerLink& link, const std::string& text) {
  if (!link.input_channel || !link.input_channel->is_open()) return false;
  // An Error from the send becomes the same false a closed channel gives.
  try {
    link.input_channel->send_text(text);
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace qb::call
