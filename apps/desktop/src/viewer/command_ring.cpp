/*
 * A first-in, first-out queue with two ways in, one bounded and one not.
 */
#include "viewer/command_ring.h"

namespace qb::viewer {

bool CommandRing::push(std::uint16_t command) {
  if (pending_.size() >= kLimit) return false;
  pending_.push_back(command);
  return true;
}

// May grow past kLimit; what it adds counts towards the limit in push.
void CommandRing::push_always(std::uint16_t command) { pending_.push_back(command); }

std::optional<std::uint16_t> CommandRing::take() {
  if (pending_.empty()) return std::nullopt;
  const std::uint16_t command = pending_.front();
  pending_.pop_front();
  return command;
}

}  // namespace qb::viewer
