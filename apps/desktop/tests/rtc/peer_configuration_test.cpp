/*
 * Checks the path of ICE server settings from JSON to the rtcstack C interface. parse_ice_servers
 * turns JSON into IceServer entries or throws an Error, the relay-only switch comes from an
 * environment variable, and BridgeConfiguration presents the resulting PeerConfiguration as the C
 * struct the stack takes. The last test creates real peer connections from such a struct, to show
 * that the stack reads the fields.
 */
#include "rtc/peer_configuration.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "rtcstack.h"

namespace qb::rtc {
namespace {

// A comparable copy of an IceServer, with the credential as plain text, so that whole lists can be
// checked with one EXPECT_EQ.
struct ServerView {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  bool operator==(const ServerView&) const = default;
};

std::vector<ServerView> view(const std::vector<IceServer>& servers) {
  std::vector<ServerView> out;
  for (const IceServer& s : servers) out.push_back({s.urls, s.username, std::string(s.credential.view())});
  return out;
}

struct ListCase {
  const char* name;
  const char* servers;
  std::vector<ServerView> expected;
};

class IceServerListTable : public ::testing::TestWithParam<ListCase> {};

TEST_P(IceServerListTable, Builds) {
  const ListCase& c = GetParam();
  EXPECT_EQ(view(parse_ice_servers(nlohmann::json::parse(c.servers))), c.expected);
}

// Anything but an array yields an empty list instead of an error, even an object that has urls
// itself. Within an array, an entry with an empty urls list is kept, and a username or credential
// that is missing or not a string becomes "".
INSTANTIATE_TEST_SUITE_P(
    Accepted, IceServerListTable,
    ::testing::Values(
        ListCase{"NullIsEmpty", "null", {}},
        ListCase{"NumberIsEmpty", "5", {}},
        ListCase{"ObjectIsEmpty", R"({"urls":["stun:a"]})", {}},
        ListCase{"EmptyArray", "[]", {}},
        ListCase{"UrlsOnly", R"([{"urls":["stun:127.0.0.1:3478"]}])", {{{"stun:127.0.0.1:3478"}, "", ""}}},
        ListCase{"EmptyUrls", R"([{"urls":[]}])", {{{}, "", ""}}},
        ListCase{"FullEntriesInOrder",
                 R"([{"urls":["turn:127.0.0.1:3478?transport=udp","turn:127.0.0.1:3478?transport=tcp"],
                      "username":"1700000000:op","credential":"c2VjcmV0"},
                     {"urls":["stun:127.0.0.1:3479"],"username":"u2","credential":"p2"}])",
                 {{{"turn:127.0.0.1:3478?transport=udp", "turn:127.0.0.1:3478?transport=tcp"}, "1700000000:op", "c2VjcmV0"},
                  {{"stun:127.0.0.1:3479"}, "u2", "p2"}}},
        ListCase{"NonTextCredentialsAreEmpty",
                 R"([{"urls":["turn:h"],"username":null,"credential":42}])", {{{"turn:h"}, "", ""}}},
        ListCase{"ExtraMembersIgnored",
                 R"([{"urls":["turn:h"],"credentialType":"password","ttl":86400,"username":"u"}])",
                 {{{"turn:h"}, "u", ""}}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  const char* servers;
  const char* error;
};

class IceServerListRefused : public ::testing::TestWithParam<RefusedCase> {};

// The whole error text is compared, so a change of wording in the reader fails here. FAIL()
// records the failure and returns without throwing, so the catch below does not swallow it.
TEST_P(IceServerListRefused, FailsWithTheReadersTypeError) {
  const RefusedCase& c = GetParam();
  try {
    parse_ice_servers(nlohmann::json::parse(c.servers));
    FAIL() << "accepted " << c.servers;
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), c.error);
  }
}

// Unlike the credentials, urls must be an array of strings. A missing urls reads as null, and so
// does an entry that is not an object, which is why "stun:a" is reported as null and not as a
// string. One bad entry refuses the whole list, even after a good one.
INSTANTIATE_TEST_SUITE_P(
    Refused, IceServerListRefused,
    ::testing::Values(
        RefusedCase{"SingleString", R"([{"urls":"turn:a"}])", "invalid type: string \"turn:a\", expected a sequence"},
        RefusedCase{"NullUrls", R"([{"urls":null}])", "invalid type: null, expected a sequence"},
        RefusedCase{"NumberUrls", R"([{"urls":3}])", "invalid type: integer `3`, expected a sequence"},
        RefusedCase{"ObjectUrls", R"([{"urls":{"a":"b"}}])", "invalid type: map, expected a sequence"},
        RefusedCase{"NumberInsideUrls", R"([{"urls":["stun:a",7]}])", "invalid type: integer `7`, expected a string"},
        RefusedCase{"MissingUrls", R"([{"username":"u","credential":"c"}])", "invalid type: null, expected a sequence"},
        RefusedCase{"EntryNotAnObject", R"(["stun:a"])", "invalid type: null, expected a sequence"},
        RefusedCase{"LaterEntryBad", R"([{"urls":["stun:a"]},{"urls":"stun:b"}])",
                    "invalid type: string \"stun:b\", expected a sequence"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The match is exact: no trimming, no number parsing and no other word for true, so "01" and "1 "
// leave relay-only off just as an unset variable does.
TEST(RelayOnly, OnlyTheTextOneSelectsRelay) {
  EXPECT_TRUE(relay_only_from_value(std::string("1")));
  for (const char* value : {"", "0", "true", "yes", "01", " 1", "1 ", "11"}) {
    EXPECT_FALSE(relay_only_from_value(std::string(value))) << '"' << value << '"';
  }
  EXPECT_FALSE(relay_only_from_value(std::nullopt));
}

// Restores QBM_RELAY_ONLY as it was when the test started.
class RelayOnlyEnvironment : public ::testing::Test {
 protected:
  // The value is copied because the pointer from getenv may no longer be valid once the test calls
  // setenv.
  void SetUp() override {
    if (const char* value = std::getenv("QBM_RELAY_ONLY")) saved_ = value;
  }
  // Runs after a failed assertion too, so the test's values do not leak into later tests of the
  // same process.
  void TearDown() override {
    if (saved_) setenv("QBM_RELAY_ONLY", saved_->c_str(), 1);
    else unsetenv("QBM_RELAY_ONLY");
  }
  // Stays empty when the variable was unset, which TearDown must tell apart from a variable set to
  // "".
  std::optional<std::string> saved_;
};

// The variable is read again on each call, so a change within the process takes effect at once.
// Bytes that are not valid UTF-8 count as "not requested" and do not throw.
TEST_F(RelayOnlyEnvironment, ReadsTheVariable) {
  unsetenv("QBM_RELAY_ONLY");
  EXPECT_FALSE(relay_only_requested());
  setenv("QBM_RELAY_ONLY", "1", 1);
  EXPECT_TRUE(relay_only_requested());
  EXPECT_TRUE(make_peer_configuration(nlohmann::json()).relay_only);
  setenv("QBM_RELAY_ONLY", "true", 1);
  EXPECT_FALSE(relay_only_requested());
  setenv("QBM_RELAY_ONLY", "\xff", 1);  // not valid UTF-8
  EXPECT_FALSE(relay_only_requested());
}

// The strings cross the bridge as a pointer and a length, so each check builds its string_view
// from both and does not rely on a terminating zero. The counts are asserted before the arrays are
// indexed.
TEST(BridgeConfiguration, PointsAtEveryServerField) {
  PeerConfiguration peer;
  peer.ice_servers = parse_ice_servers(nlohmann::json::parse(
      R"([{"urls":["turn:127.0.0.1:3478","turns:127.0.0.1:5349"],"username":"u","credential":"p"},
          {"urls":["stun:127.0.0.1:3479"]}])"));
  peer.relay_only = true;
  BridgeConfiguration bridge(peer);
  const rtcstack_configuration* c = bridge.get();
  ASSERT_EQ(c->ice_server_count, 2u);
  EXPECT_EQ(c->ice_transport_policy, RTCSTACK_ICE_POLICY_RELAY);
  ASSERT_EQ(c->ice_servers[0].url_count, 2u);
  EXPECT_EQ(std::string_view(c->ice_servers[0].urls[1].data, c->ice_servers[0].urls[1].len), "turns:127.0.0.1:5349");
  EXPECT_EQ(std::string_view(c->ice_servers[0].username.data, c->ice_servers[0].username.len), "u");
  EXPECT_EQ(std::string_view(c->ice_servers[0].credential.data, c->ice_servers[0].credential.len), "p");
  ASSERT_EQ(c->ice_servers[1].url_count, 1u);
  // The second entry has no credential, which arrives as length 0.
  EXPECT_EQ(c->ice_servers[1].credential.len, 0u);

  peer.relay_only = false;
  // The temporary lives until the end of the full expression, so the pointer from get() is still
  // valid when the policy is read.
  EXPECT_EQ(BridgeConfiguration(peer).get()->ice_transport_policy, RTCSTACK_ICE_POLICY_ALL);
}

// Builds a connection through the bridge from `peer`; returns the bridge's error text, or "".
std::string try_connection(const PeerConfiguration& peer) {
  // Setup failures use EXPECT because ASSERT returns without a value and so cannot be used in a
  // function that returns a string.
  rtcstack_handle engine = rtcstack_media_engine_new();
  EXPECT_EQ(rtcstack_media_engine_register_default_codecs(engine, nullptr), RTCSTACK_OK);
  rtcstack_handle interceptors = rtcstack_interceptors_new();
  rtcstack_handle api = 0;
  EXPECT_EQ(rtcstack_api_new(engine, interceptors, 0, &api, nullptr), RTCSTACK_OK);
  BridgeConfiguration bridge(peer);
  rtcstack_handle pc = 0;
  rtcstack_buffer error{};
  std::string text;
  if (rtcstack_pc_new(api, bridge.get(), nullptr, nullptr, &pc, &error) == RTCSTACK_OK) {
    EXPECT_EQ(rtcstack_release(pc), RTCSTACK_OK);
  } else {
    // A failure without a message becomes "failed" (6 characters), so it cannot be mistaken for
    // the "" that means success. The text is copied before the buffer is freed.
    text.assign(error.data ? error.data : "failed", error.data ? error.len : 6);
    rtcstack_buffer_free(&error);
  }
  // Released in reverse order of creation, after the connection, since the API was built from the
  // engine and the interceptors.
  rtcstack_release(api);
  rtcstack_release(interceptors);
  rtcstack_release(engine);
  return text;
}

// Both attempts use the same relay URL and policy and differ only in the credentials, so the
// different outcome must come from those fields.
TEST(BridgeConfiguration, TheStackReceivesTheRelayCredentials) {
  PeerConfiguration peer;
  peer.relay_only = true;
  peer.ice_servers = parse_ice_servers(
      nlohmann::json::parse(R"([{"urls":["turn:127.0.0.1:3478"],"username":"u","credential":"p"}])"));
  EXPECT_EQ(try_connection(peer), "");
  // The same relay without credentials is refused by the stack: the fields are what it reads.
  peer.ice_servers = parse_ice_servers(nlohmann::json::parse(R"([{"urls":["turn:127.0.0.1:3478"]}])"));
  EXPECT_NE(try_connection(peer), "");
}

}  // namespace
}  // namespace qb::rtc
