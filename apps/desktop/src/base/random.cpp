/*
 * Fills buffers with random bytes from one generator, or from a second when the first reports
 * failure.
 */
#include "base/random.h"

#include "base/error.h"
#include "base/secret.h"

namespace qb {

void fill_random(std::span<std::uint8_t> out, RandomSource primary, RandomSource fallback) {
  secure_zero(out.data(), out.size());
  // The fallback runs only if primary returns false, and overwrites the buffer from its start.
  if (primary(out) || fallback(out)) return;
  throw Error("난수를 생성할 수 없습니다.");
}

std::array<std::uint8_t, 16> random_bytes_16() {
  std::array<std::uint8_t, 16> out;
  fill_random(out);
  return out;
}

std::array<std::uint8_t, 32> random_bytes_32() {
  std::array<std::uint8_t, 32> out;
  fill_random(out);
  return out;
}

}  // namespace qb
