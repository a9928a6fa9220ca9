// The same published vectors against the system's BCrypt implementation.
#include "crypto_checks.h"

namespace qb::test {
namespace {

TEST(CryptoWinTest, Sha256MatchesFips180Examples) { check_sha256_vectors(); }
TEST(CryptoWinTest, HmacSha256MatchesRfc4231) { check_hmac_sha256_vectors(); }
TEST(CryptoWinTest, Pbkdf2HmacSha256MatchesPublishedVectors) { check_pbkdf2_vectors(); }

}  // namespace
}  // namespace qb::test
