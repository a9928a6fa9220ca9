// The viewer's pending commands: the identifiers that the window's hooks queue (tool strip and
// panel buttons, the close confirmation, the notes autosave) for the run loop, which takes one
// per turn, oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace qb::viewer {

class CommandRing {
 public:
  // Button commands beyond this many pending are dropped: a stalled loop must not pile up clicks.
  static constexpr std::size_t kLimit = 32;

  // Queues a button command unless kLimit are pending; false when it was dropped.
  bool push(std::uint16_t command);
  // Queues a command that must not be lost (closing the session, saving the notes).
  void push_always(std::uint16_t command);
  // The oldest pending command, removed.
  std::optional<std::uint16_t> take();
  bool empty() const { return pending_.empty(); }
  std::size_t size() const { return pending_.size(); }
  void clear() { pending_.clear(); }

 private:
  std::deque<std::uint16_t> pending_;
};

}  // namespace qb::viewer
