/*
 * Gives the boot host its working devices and runs each registration in one of two forms, chosen
 * by the enrollment's desktop flag. The run_registration device leads back to
 * run_boot_registration, so both forms share one entry and one stop signal.
 */
#include "main/boot_registration_win.h"

#include "base/error.h"
#include "boot/enrollment_store.h"
#include "main/connect_flow.h"
#include "main/registration_socket_win.h"
#include "main/signaling_url.h"
#include "profile/protect.h"

namespace qb::main {
namespace {

// The desktop form: a host session whose screen comes from the desktop service; the enrollment
// selects the boot path and gives the bearer credential.
Task<> run_boot_desktop_session(const boot::Enrollment& enrollment, StopReceiver registration_stop) {
  auto [session_tx, session_rx] = new_session_queue();
  ConnectOptions options;
  options.server = enrollment.server;
  // A copy, because the connect flow wipes the secrets in its options when it ends; the caller's
  // enrollment stays usable for another run.
  options.enrollment = enrollment;
  options.host = true;
  // `session_rx` is lent by reference and lives in this coroutine until the session ends.
  co_await run_signaling_session(std::move(options), std::move(session_tx), session_rx, std::move(registration_stop),
                                 std::nullopt, std::nullopt);
}

}  // namespace

// The task holds `enrollment` by reference, so the caller's object must outlive it.
Task<> run_boot_registration(const boot::Enrollment& enrollment, StopReceiver registration_stop) {
  if (enrollment.desktop) {
    co_await run_boot_desktop_session(enrollment, std::move(registration_stop));
  } else {
    co_await run_registration_only(enrollment, std::move(registration_stop));
  }
}

boot::BootHostDevices boot_host_devices() {
  boot::BootHostDevices d;
  d.read_enrollment = [] { return boot::read_boot_enrollment(); };
  d.unseal = [](std::span<const std::uint8_t> sealed) { return profile::dpapi_transform(sealed, false, true); };
  d.run_registration = [](const boot::Enrollment& e, StopReceiver stop) { return run_boot_registration(e, std::move(stop)); };
  d.sleep = [](Clock::duration duration) { return sleep_for(duration); };
  d.builtin_server = builtin_signaling_url();
  return d;
}

}  // namespace qb::main
