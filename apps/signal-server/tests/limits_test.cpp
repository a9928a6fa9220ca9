// Malformed, oversize and flooding clients lose their own connection and nothing else.
#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace qb::signal::test {
namespace {

using nlohmann::json;

// Sends input that is malformed, too large or too fast and checks that only the sender is cut off,
// with 1007, 1009 or 1008, while its peer is informed and other groups carry on. The size limit is
// 131072 bytes for the whole message text, so tests at the limit measure a message with an empty
// field and pad that field to fit. A heartbeat serves as the probe for a live connection, since
// the server answers it with the same number. The last test covers plain HTTP requests to the same
// server.
struct BadInput {
  const char* name;
  std::string text;
  bool binary;
  unsigned code;
};

TEST(Limits, BadMessagesCloseOnlyTheSendersConnection) {
  const BadInput cases[] = {
      {"lone brace", "{", false, 1007},
      {"trailing garbage", R"({"type":"heartbeat","n":1} x)", false, 1007},
      {"deep nesting", std::string(5000, '[') + std::string(5000, ']'), false, 1007},
      {"invalid UTF-8", std::string("{\"type\":\"x\",\"v\":\"\xff\xfe\"}"), false, 1007},
      {"over the size limit", R"({"type":"signal","pad":")" + std::string(131072, 'x') + "\"}", false, 1009},
  };
  Harness h;
  Pair bystander = approved_pair(h, "?name=bystander");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool from_host : {false, true}) {
      // A new pair each time, because the bad input ends the sender's connection and may take its
      // peer along.
      Pair p = approved_pair(h);
      WsClient& bad = from_host ? *p.host.client : *p.op.client;
      WsClient& other = from_host ? *p.op.client : *p.host.client;
      bad.send_text(c.text);
      EXPECT_EQ(bad.closed_with(), c.code);
      // The roles differ: losing the host ends the session for the operator, while losing an
      // operator leaves the host connected.
      if (from_host) {
        EXPECT_EQ(other.next_of_type("interrupted").at("type"), "interrupted");
        EXPECT_EQ(other.closed_with(), 1001u);
      } else {
        EXPECT_EQ(other.next(), (json{{"type", "left"}, {"id", p.op.id}}));
      }
    }
  }
  // This pair was open through all the cases and must still be served on both sides.
  for (auto* side : {&bystander.host, &bystander.op}) {
    side->client->send({{"type", "heartbeat"}, {"n", 3}});
    EXPECT_EQ(side->client->next(), (json{{"type", "heartbeat"}, {"n", 3}}));
  }
}

TEST(Limits, MessageAtTheLimitIsAccepted) {
  Harness h;
  Pair p = approved_pair(h);
  json probe{{"type", "heartbeat"}, {"n", 5}, {"pad", ""}};
  // Compact JSON with an empty pad takes 35 bytes, so the pad gets 131037 characters of one byte
  // each and the total is exactly 131072.
  std::size_t base = probe.dump().size();
  probe["pad"] = std::string(131072 - base, 'x');
  ASSERT_EQ(probe.dump().size(), 131072u);
  p.host.client->send(probe);
  // The reply carries only type and n, so the padding does not come back.
  EXPECT_EQ(p.host.client->next(), (json{{"type", "heartbeat"}, {"n", 5}}));
}

TEST(Limits, RelayedMessageThatWouldExceedTheLimitIsDropped) {
  Harness h;
  Pair p = approved_pair(h);
  // "from" with the id is two bytes longer than "to" with it, so an offer that just fits in
  // would reach the operator over the limit the operator enforces.
  json offer{{"type", "signal"}, {"to", p.op.id}, {"description", {{"type", "offer"}, {"sdp", ""}}}};
  std::size_t base = offer.dump().size();
  offer["description"]["sdp"] = std::string(131072 - base, 'v');
  ASSERT_EQ(offer.dump().size(), 131072u);
  p.host.client->send(offer);
  EXPECT_TRUE(p.op.client->silent_for(300ms));
  // Two bytes shorter, the offer is 131070 bytes coming in and 131072 going out, which is exactly
  // the limit. It also shows that the dropped message did not cost the host its connection.
  offer["description"]["sdp"] = std::string(131072 - base - 2, 'v');
  p.host.client->send(offer);
  EXPECT_EQ(p.op.client->next().at("type"), "signal");
}

TEST(Limits, BinaryFramesAreIgnored) {
  Harness h;
  Pair p = approved_pair(h);
  p.host.client->send_binary(std::string("\x01\x02\x03", 3));
  p.host.client->send({{"type", "heartbeat"}, {"n", 9}});
  // The heartbeat's answer comes first, so the binary frame caused neither a reply nor a close.
  EXPECT_EQ(p.host.client->next(), (json{{"type", "heartbeat"}, {"n", 9}}));
}

TEST(Limits, FloodingClientIsClosedWith1008) {
  ServerConfig config = loopback_config();
  config.rate_limit_per_s = 20;
  config.rate_limit_seconds = 2;
  Harness h(config);
  Pair p = approved_pair(h);
  Pair calm = approved_pair(h, "?name=calm");
  // About 100 messages a second, in bursts of ten, for at most 8 seconds.
  std::optional<unsigned> code;
  for (int burst = 0; burst < 80 && !code; ++burst) {
    for (int i = 0; i < 10; ++i) p.op.client->send({{"type", "ice"}});
    std::this_thread::sleep_for(100ms);
    // A 1 ms look after each burst ends the loop soon after the server closes the connection.
    code = p.op.client->closed_with(1ms);
  }
  if (!code) code = p.op.client->closed_with(2s);
  EXPECT_EQ(code, 1008u);
  EXPECT_EQ(p.host.client->next_of_type("left").at("id"), p.op.id);

  // Sending at the allowed pace for longer than the window is fine.
  for (int i = 0; i < 60; ++i) {
    calm.op.client->send({{"type", "heartbeat"}, {"n", i}});
    // One message every 60 ms is at most about 17 a second, under the 20 allowed, and 60 of them
    // last 3.6 s against a window of 2 s.
    std::this_thread::sleep_for(60ms);
  }
  for (int i = 0; i < 60; ++i) EXPECT_EQ(calm.op.client->next().at("n"), i);
}

TEST(Limits, PlainHttpOnTheSocketPathsAndOtherPaths) {
  Harness h;
  struct Case {
    std::string method;
    std::string target;
    unsigned status;
  };
  // A GET on a socket path without an upgrade gets 426, a wrong method 405 and an unknown path
  // 404. The join path answers 426 even though no token is sent.
  const Case cases[] = {
      {"GET", "/v1/host", 426},      {"POST", "/v1/host", 405},          {"GET", "/v1/join/12345678", 426},
      {"GET", "/", 404},             {"GET", "/v1/auth", 404},           {"GET", "/v1/auth/login", 405},
      {"PUT", "/v1/auth/logout", 405}, {"DELETE", "/v1/boot-host", 405}, {"GET", "/v1/unknown", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(http_request(h.port(), c.method, c.target).status, c.status);
  }
  EXPECT_EQ(h.upgrade_status("/v1/other"), 404u);
}

}  // namespace
}  // namespace qb::signal::test
