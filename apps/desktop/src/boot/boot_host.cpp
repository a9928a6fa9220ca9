#include "boot/boot_host.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/error.h"

namespace qb::boot {
namespace {

using std::chrono::seconds;

std::optional<Enrollment> open_enrollment(const BootHostDevices& d, const std::vector<std::uint8_t>& raw) {
  try {
    // The plaintext wipes itself on both ways out.
    const SecretBytes plain = d.unseal(raw);
    return parse_enrollment(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The registration as a task of its own on this thread, so that waiting for something else never
// cancels it. It owns the record it borrows, which an abandoned registration may still touch
// while it unwinds.
Task<> registration_body(std::shared_ptr<const BootHostDevices> devices, std::shared_ptr<const Enrollment> enrollment,
                         StopReceiver stop) {
  try {
    co_await devices->run_registration(*enrollment, std::move(stop));
  } catch (const Error&) {
    // Every ending is answered by the loop's back-off, whatever its reason.
  }
}

enum class Waited { stop, delay };

Task<Waited> stop_or_delay(StopReceiver& stop, const BootHostDevices& d, unsigned secs) {
  auto first = co_await (stop.wait_for_change() || d.sleep(seconds(secs)));
  co_return first.index() == 0 ? Waited::stop : Waited::delay;
}

}  // namespace

Task<> run_boot_host(StopReceiver stop, BootHostDevices devices) {
  const auto ex = co_await asio::this_coro::executor;
  const auto d = std::make_shared<const BootHostDevices>(std::move(devices));
  unsigned backoff = 1;
  for (;;) {
    if (stop.borrow_and_update()) co_return;
    unsigned retry = kRetrySeconds;
    std::optional<std::vector<std::uint8_t>> raw;
    bool read_failed = false;
    try {
      raw = d->read_enrollment();
    } catch (const Error&) {
      read_failed = true;
    }
    if (read_failed) {
      backoff = 1;
    } else if (!raw) {
      // Nothing to serve, or the signed-in session hosts: idle until the service stops.
      co_await stop.wait_for_change();
      co_return;
    } else if (std::optional<Enrollment> opened = open_enrollment(*d, *raw);
               opened && opened->server == d->builtin_server) {
      auto enrollment = std::make_shared<const Enrollment>(std::move(*opened));
      auto [registration_tx, registration_rx] = make_stop_signal();
      TaskHandle registration = spawn_task(ex, registration_body(d, enrollment, std::move(registration_rx)));
      bool ended = false;
      for (;;) {
        auto first = co_await (registration.join() || stop.wait_for_change() || d->sleep(seconds(kRereadSeconds)));
        if (first.index() == 0) {
          ended = true;
          break;
        }
        if (first.index() == 1) break;
        std::optional<std::vector<std::uint8_t>> again;
        try {
          again = d->read_enrollment();
        } catch (const Error&) {
          break;
        }
        if (!again || *again != *raw) break;
      }
      if (ended) {
        retry = backoff;
        backoff = std::min(backoff * 2, kBackoffCapSeconds);
      } else {
        registration_tx.send(true);
        auto graced = co_await (registration.join() || d->sleep(seconds(kStopGraceSeconds)));
        // A registration still running after its grace is dropped with its connection.
        if (graced.index() == 1) registration.abort();
        if (stop.get()) co_return;
        backoff = 1;
      }
    }
    if (co_await stop_or_delay(stop, *d, retry) == Waited::stop) co_return;
  }
}

}  // namespace qb::boot
