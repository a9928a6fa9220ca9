// Unpredictable bytes for the program's secrets, salts, nonces and identifiers: the
// system-preferred generator first, the legacy system generator when that one fails.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qb {

// One generator: fills the whole buffer and says whether it delivered.
using RandomSource = bool (*)(std::span<std::uint8_t> out);

// The system-preferred generator (BCryptGenRandom with BCRYPT_USE_SYSTEM_PREFERRED_RNG on
// Windows, getrandom elsewhere).
bool system_random(std::span<std::uint8_t> out);
// The legacy generator (SystemFunction036 of advapi32, looked up at run time, on Windows;
// /dev/urandom elsewhere).
bool legacy_system_random(std::span<std::uint8_t> out);

// Zeroes `out`, then fills it from `primary`, or from `fallback` when `primary` fails; nothing
// is retried. Throws Error "난수를 생성할 수 없습니다." when neither delivers (callers with a text of
// their own, such as a transfer identifier, catch it and raise theirs).
void fill_random(std::span<std::uint8_t> out, RandomSource primary = system_random,
                 RandomSource fallback = legacy_system_random);

// 16 random bytes (device password salts).
std::array<std::uint8_t, 16> random_bytes_16();
// 32 random bytes (challenge nonces, the device secret). The caller wipes them when secret.
std::array<std::uint8_t, 32> random_bytes_32();

}  // namespace qb
