// libFuzzer target for what the installed host reads from outside: the enrollment record (the
// registry value's plaintext) and the messages of the registration-only connection. The first
// byte chooses. Checks, for any input:
// - parse_enrollment throws nothing but the project's Error, and a record it accepts is written
//   and read back unchanged;
// - the exchange throws nothing but Error (text that is not JSON), answers only with objects
//   {"to","type"} or a challenge to an id of 1 to 64 bytes, and never holds more than 3 pending
//   challenges or 5 failed proofs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "boot/enrollment.h"
#include "boot/registration_only.h"

namespace {

using namespace qb;
using namespace qb::boot;

void check(bool ok) {
  if (!ok) std::abort();
}

void fuzz_enrollment(std::string_view text) {
  Enrollment e;
  try {
    e = parse_enrollment(text);
  } catch (const Error&) {
    return;
  }
  const Enrollment back = parse_enrollment(write_enrollment(e).view());
  check(back.server == e.server && back.credential.view() == e.credential.view() && back.desktop == e.desktop &&
        back.verifier.salt == e.verifier.salt && back.verifier.key.size() == 32);
}

void fuzz_exchange(std::string_view input) {
  profile::Password verifier;
  verifier.key = SecretBytes(32);
  RegistrationExchange exchange(verifier, [] {
    std::array<std::uint8_t, 32> bytes;
    bytes.fill(7);
    return bytes;
  });
  auto now = Clock::time_point{} + std::chrono::hours(1);
  while (!input.empty()) {
    // Each message: one byte of seconds that pass, then the text up to a line feed.
    now += std::chrono::seconds(static_cast<unsigned char>(input[0]));
    input.remove_prefix(1);
    const std::size_t end = input.find('\n');
    const std::string_view message = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    std::vector<std::string> replies;
    try {
      replies = exchange.on_text(message, now);
    } catch (const Error&) {
      continue;
    }
    for (const std::string& reply : replies) {
      const nlohmann::json m = nlohmann::json::parse(reply);
      check(m.is_object() && m["to"].is_string() && !m["to"].get<std::string>().empty() &&
            m["to"].get<std::string>().size() <= 64);
      const std::string type = m["type"];
      check(type == "challenge" ? m.size() == 4 : (m.size() == 2 && (type == "auth-failed" || type == "boot-authenticated")));
    }
    check(exchange.pending_challenges() <= 3 && exchange.failed_proofs() <= 5);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    fuzz_exchange(rest);
  } else {
    fuzz_enrollment(rest);
  }
  return 0;
}
