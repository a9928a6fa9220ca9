/*
 * Checks the decision functions behind operator admission: the form of access codes and fixed PC
 * ids, the making and verifying of proofs, and the time limits on old attempts and late proofs.
 * Keys, messages and time points are built by the tests and passed in directly, so no session runs
 * and the tests share no state.
 */
#include <gtest/gtest.h>

#include "base/hex.h"
#include "call/access_state.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;

// The salt is the same for all fills, so two of these keys differ in their secret bytes alone.
profile::Password key_of(std::uint8_t fill) {
  profile::Password p;
  p.salt.fill(7);
  std::vector<std::uint8_t> bytes(32, fill);
  p.key = SecretBytes(bytes.data(), bytes.size());
  return p;
}

TEST(AccessChecksTest, AccessCodeIsExactlyEightDigits) {
  // The code is judged as text, not as a number: leading zeros count, so "00000000" passes. Empty
  // and absent texts are both refused.
  struct Case {
    std::optional<std::string_view> text;
    bool code;
  } cases[] = {{"12345678", true}, {"00000000", true}, {"1234567", false}, {"123456789", false},
               {"1234567a", false}, {"", false}, {std::nullopt, false}, {"1234 678", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_access_code(c.text), c.code) << (c.text ? *c.text : "(absent)");
    EXPECT_EQ(as_access_code(c.text).has_value(), c.code);
  }
  EXPECT_EQ(as_access_code("12345678"), "12345678");
}

TEST(AccessChecksTest, FixedPcIdIsLowerCaseHexOnly) {
  const std::string good = "D-0123456789abcdef01234567";
  // The good id has 24 hex digits after "D-"; the length rows have 23 and 25.
  struct Case {
    std::string text;
    bool id;
  } cases[] = {{good, true},
               {"D-0123456789Abcdef01234567", false},
               {"D-0123456789abcdef0123456", false},
               {"D-0123456789abcdef012345678", false},
               {"d-0123456789abcdef01234567", false},
               {"D_0123456789abcdef01234567", false},
               {"D-0123456789abcdeg01234567", false},
               {"D-", false}};
  for (const auto& c : cases) EXPECT_EQ(is_fixed_pc_id(c.text).has_value(), c.id) << c.text;
  EXPECT_FALSE(is_fixed_pc_id(std::nullopt));
  EXPECT_EQ(is_fixed_pc_id(good), good);
  // This variant relaxes the letter case but not the length: 23 digits still fail.
  EXPECT_TRUE(is_fixed_pc_id_any_case("D-0123456789ABCDEF01234567"));
  EXPECT_FALSE(is_fixed_pc_id_any_case("D-0123456789ABCDEF0123456"));
}

TEST(AccessChecksTest, ProofVerifiesOnlyWithTheSameKeyMessageAndLength) {
  const profile::Password key = key_of(1);
  const profile::Password other = key_of(2);
  const std::string message = proof_message("host", "op", std::string(64, 'a'));
  // make_proof returns hex text while verify_proof takes raw bytes, so the proof is decoded first.
  const std::vector<std::uint8_t> proof = from_hex(make_proof(key, message));
  ASSERT_EQ(proof.size(), 32u);
  EXPECT_TRUE(verify_proof(&key, text_bytes(message), proof));
  EXPECT_FALSE(verify_proof(&other, text_bytes(message), proof));
  EXPECT_FALSE(verify_proof(&key, text_bytes(proof_message("host", "op2", std::string(64, 'a'))), proof));
  EXPECT_FALSE(verify_proof(nullptr, text_bytes(message), proof));
  // One is a true prefix of the proof and the other the whole proof plus a zero byte, so a
  // comparison over the common length would wrongly accept both.
  std::vector<std::uint8_t> shorter(proof.begin(), proof.end() - 1);
  std::vector<std::uint8_t> longer = proof;
  longer.push_back(0);
  EXPECT_FALSE(verify_proof(&key, text_bytes(message), shorter));
  EXPECT_FALSE(verify_proof(&key, text_bytes(message), longer));
}

TEST(AccessChecksTest, ProofMessageStartsWithTheSixteenByteTag) {
  const std::string m = proof_message("H", "O", "n");
  EXPECT_EQ(m, std::string(kProofTag) + "H|O|n");
  EXPECT_EQ(kProofTag.size(), 16u);
}

TEST(AccessChecksTest, PruneDropsEntriesSixtyWholeSecondsOldKeepsFuture) {
  const Clock::time_point now = Clock::time_point{} + 1000h;
  // Ages are cut to whole seconds: 59.9 s counts as 59 and stays, 60 s goes.
  std::deque<Clock::time_point> window{now - 75s, now - 60s, now - 59900ms, now + 5s};
  prune_attempt_window(window, now);
  ASSERT_EQ(window.size(), 2u);
  EXPECT_EQ(window[0], now - 59900ms);
  EXPECT_EQ(window[1], now + 5s);
}

TEST(AccessChecksTest, ProofCountsOnlyBeforeThirtyWholeSeconds) {
  const Clock::time_point issued = Clock::time_point{} + 1000h;
  struct Case {
    Clock::duration after;
    // 29999 ms is still 29 whole seconds. A clock that reads one second before the issue time also
    // passes.
    bool in_time;
  } cases[] = {{0s, true}, {29900ms, true}, {29999ms, true}, {30s, false}, {30500ms, false}, {-1s, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(proof_in_time(issued, issued + c.after), c.in_time)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.after).count();
  }
}

}  // namespace
}  // namespace qb::call
