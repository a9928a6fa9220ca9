/*
 * Registers the shared SHA-256, HMAC and PBKDF2 vector checks as three tests of the native
 * executable.
 */
#include "crypto_checks.h"

namespace qb::test {
namespace {

TEST(CryptoTest, Sha256MatchesFips180Examples) { check_sha256_vectors(); }
TEST(CryptoTest, HmacSha256MatchesRfc4231) { check_hmac_sha256_vectors(); }
TEST(CryptoTest, Pbkdf2HmacSha256MatchesPublishedVectors) { check_pbkdf2_vectors(); }

}  // namespace
}  // namespace qb::test
