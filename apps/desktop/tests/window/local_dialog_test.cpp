/*
 * Checks that opening a local dialog claims two places in the session queue: one for
 * "local-dialog", sent at once, and one kept for the word that ends it. The tests fill the queue
 * to just below capacity and probe with further sends to see which places are taken.
 */
#include "window/local_dialog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/error.h"

namespace qb::window {
namespace {

std::string line_of(const std::optional<call::SessionEvent>& entry) {
  if (!entry) return "(none)";
  const auto* command = std::get_if<call::event::Command>(&*entry);
  return command ? command->line : "(other)";
}

// A failed ASSERT leaves this helper but not the calling test, which goes on with a partly filled
// queue.
void fill(call::SessionSender& tx, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(tx.try_send(call::SessionEvent(call::event::Command{"pause "})), SendStatus::Ok);
  }
}

// "dialog-closed" goes through even when the customer's clicks filled the queue while the dialog
// was open.
TEST(LocalDialog, TheClosingWordAlwaysFindsItsPlace) {
  auto [tx, rx] = call::new_session_queue();
  fill(tx, call::kSessionQueueCapacity - 2);
  std::optional<DialogClosedPlace> closed = send_local_dialog_command(tx);
  // One entry below capacity the queue already reports Full, because the kept place counts as
  // used.
  EXPECT_EQ(tx.try_send(call::SessionEvent(call::event::Command{"pause "})), SendStatus::Full);
  EXPECT_TRUE(closed->send(call::SessionEvent(call::event::Command{"dialog-closed"})));
  // Removes the filler first, since entries come out in the order they were sent.
  for (std::size_t i = 0; i < call::kSessionQueueCapacity - 2; ++i) rx.try_recv();
  EXPECT_EQ(line_of(rx.try_recv()), "local-dialog");
  EXPECT_EQ(line_of(rx.try_recv()), "dialog-closed");
  EXPECT_FALSE(rx.try_recv());
}

// Without two free places nothing is sent and nothing stays kept.
TEST(LocalDialog, AQueueWithoutTwoPlacesRefusesTheDialog) {
  for (std::size_t free : {0u, 1u}) {
    auto [tx, rx] = call::new_session_queue();
    fill(tx, call::kSessionQueueCapacity - free);
    try {
      send_local_dialog_command(tx);
      ADD_FAILURE() << free << " free places";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "잠시 뒤 다시 시도하세요.");
    }
    // The places that were free before the refusal must still accept entries. With one free, a
    // place claimed and not given back would make this send report Full.
    for (std::size_t i = 0; i < free; ++i) {
      EXPECT_EQ(tx.try_send(call::SessionEvent(call::event::Command{"pause "})), SendStatus::Ok) << free;
    }
    EXPECT_EQ(tx.try_send(call::SessionEvent(call::event::Command{"pause "})), SendStatus::Full) << free;
  }
}

}  // namespace
}  // namespace qb::window
