// The host service's loop: it reads the enrollment from the registry, runs one boot registration
// at a time for an enrollment of the built-in server, replaces it when the stored bytes change,
// and stands aside once the signed-in session has hosted. Errors are never reported, only
// answered by a delay.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "base/secret.h"
#include "boot/enrollment.h"

namespace qb::boot {

// What the loop asks of the machine: the Windows build gives the registry, the data-protection
// API, the registration and real timers; tests give fakes and a mock clock.
struct BootHostDevices {
  // read_boot_enrollment: the sealed bytes, none (absent or stood aside), or a thrown Error.
  std::function<std::optional<std::vector<std::uint8_t>>()> read_enrollment;
  // Unseals in machine scope; throws the data-protection error.
  std::function<SecretBytes(std::span<const std::uint8_t>)> unseal;
  // One boot registration; ends by itself once its stop value changes. The enrollment outlives it.
  std::function<Task<>(const Enrollment&, StopReceiver)> run_registration;
  std::function<Task<>(Clock::duration)> sleep;
  // The origin text of the built-in signaling server: the only server the service registers with.
  std::string builtin_server;
};

// Delays of the loop, in seconds.
inline constexpr unsigned kRereadSeconds = 1;
inline constexpr unsigned kStopGraceSeconds = 3;
inline constexpr unsigned kRetrySeconds = 3;
inline constexpr unsigned kBackoffCapSeconds = 60;

// Runs until the stop value is true (or its change is seen).
Task<> run_boot_host(StopReceiver stop, BootHostDevices devices);

}  // namespace qb::boot
