/*
 * Checks two separate decisions about the target of the last session: the caption of the reconnect
 * button and whether reconnecting is allowed. The caption needs an address book contact that
 * matches both server and address. can_reconnect gets no address book and judges by the target and
 * the window's server.
 */
#include "window/last_session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/book/address_book.h"

namespace qb::window {
namespace {

const std::string kServer = "ws://127.0.0.1:8080";
const std::string kPc = "D-0123456789abcdef01234567";

profile::Contact contact(std::string server, std::string address, std::string name) {
  profile::Contact c;
  c.server = std::move(server);
  c.address = std::move(address);
  c.name = std::move(name);
  return c;
}

TEST(LastSession, ReconnectButtonNamesTheContactOfTheLastTarget) {
  // The same PC ID is listed under two servers, the wrong one first, so a lookup by address alone
  // would return the wrong contact.
  const std::vector<profile::Contact> book = {contact("wss://other.example", kPc, "다른 서버의 PC"),
                                              contact(kServer, kPc, "회계팀 PC"),
                                              contact(kServer, "D-ffffffffffffffffffffffff", "영업팀 PC")};
  struct Case {
    const char* what;
    std::optional<profile::SessionTarget> last;
    std::optional<std::string> caption;
  };
  // The one case with a caption builds its expected text with short_pc_id_suffix itself, so it
  // checks the choice of contact and the added words, not how the name is shortened.
  const Case cases[] = {
      {"no session ended yet", std::nullopt, std::nullopt},
      {"the contact of the target's server", profile::SessionTarget{kServer, kPc, "s1", "x"},
       profile::short_pc_id_suffix(book[1], book, 19) + " 다시 연결"},
      {"a target reached by access code", profile::SessionTarget{kServer, "12345678", "s1", "x"}, std::nullopt},
      {"a PC ID in upper case is not a stored address",
       profile::SessionTarget{kServer, "D-0123456789ABCDEF01234567", "s1", "x"}, std::nullopt},
      {"a PC that is not in the address book",
       profile::SessionTarget{kServer, "D-aaaaaaaaaaaaaaaaaaaaaaaa", "s1", "x"}, std::nullopt},
      {"the PC's contact on another server only",
       profile::SessionTarget{"wss://third.example", kPc, "s1", "x"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // reconnect_caption takes a pointer, and null stands for no ended session.
    EXPECT_EQ(ui::reconnect_caption(c.last ? &*c.last : nullptr, book), c.caption) << c.what;
  }
}

TEST(LastSession, ReconnectsOnlyToAFixedPcIdOfTheWindowsServer) {
  const profile::SessionTarget pc{kServer, kPc, "s1", "x"};
  // Differs from pc in the address alone: an access code is refused even on the window's own
  // server.
  const profile::SessionTarget code{kServer, "12345678", "s1", "x"};
  // Differs from pc in the server alone, so a fixed PC ID is not enough by itself.
  const profile::SessionTarget elsewhere{"wss://other.example", kPc, "s1", "x"};
  EXPECT_TRUE(can_reconnect(&pc, kServer));
  EXPECT_FALSE(can_reconnect(nullptr, kServer));
  EXPECT_FALSE(can_reconnect(&code, kServer));
  EXPECT_FALSE(can_reconnect(&elsewhere, kServer));
}

}  // namespace
}  // namespace qb::window
