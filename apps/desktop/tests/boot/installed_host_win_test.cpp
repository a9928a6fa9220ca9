// The installed host's side of boot_host_e2e.sh: its window switches password access on (the
// enrollment appears in the registry) and hosts once, and the enrollment is sealed again to make
// the host service see a changed value. Run only by the script, which reads the lines printed.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "base/environment.h"
#include "base/wide_string.h"
#include "enrollment_registry_win.h"
#include "profile/protect.h"
#include "support/window_driver_win.h"

namespace qb::boot {
namespace {

using namespace std::chrono_literals;

using test::say;
using test::wait_until;

std::string caption(HWND window, int id) {
  wchar_t buffer[1024] = {};
  const int n = GetWindowTextW(GetDlgItem(window, id), buffer, 1024);
  return narrow(std::wstring_view(buffer, static_cast<std::size_t>(n)));
}

// The installed host's window, started without a profile override, as the tray entry does.
TEST(InstalledHostScriptedTest, PasswordAccessStoresTheEnrollmentAndTheTraySessionMarksDesktopStarted) {
  const std::optional<std::string> exe = environment_variable("QB_INSTALLED_EXE");
  const std::optional<std::string> password = environment_variable("QB_DEVICE_PASSWORD");
  ASSERT_TRUE(exe && password);
  ASSERT_FALSE(environment_variable("QBM_PROFILE_DIR"));
  ASSERT_FALSE(test::raw_value(L"Enrollment"));
  std::wstring command = L"\"" + widen(*exe) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  CloseHandle(info.hThread);
  HWND window = nullptr;
  // Shown once start-up has made every control.
  ASSERT_TRUE(wait_until([&] {
    window = FindWindowW(L"Quillbeam.InstalledHost", nullptr);
    return window != nullptr && IsWindowVisible(window);
  }, 60s));
  auto click = [&](int id) { SendMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0); };
  auto type = [&](int id, const std::string& text) {
    const std::wstring wide = widen(text);
    SendMessageW(GetDlgItem(window, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  };
  click(158);
  ASSERT_TRUE(wait_until([&] { return caption(window, 165).rfind("내 PC ID   D-", 0) == 0; }, 30s)) << caption(window, 165);
  say("PCID " + caption(window, 165).substr(std::string("내 PC ID   ").size()));
  type(166, *password);
  type(167, *password);
  click(168);
  ASSERT_TRUE(wait_until([] { return test::raw_value(L"Enrollment").has_value(); }, 60s)) << caption(window, 103);
  const std::vector<std::uint8_t> sealed = *test::raw_value(L"Enrollment");
  const SecretBytes plain = profile::dpapi_transform(sealed, false, true);
  const std::string text(plain.begin(), plain.end());
  // Sealed: neither the credential nor the record's keys are in the value in the clear.
  EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find("credential"), std::string::npos);
  EXPECT_EQ(text.rfind("{\"server\":\"ws://127.0.0.1:", 0), 0u) << text;
  EXPECT_NE(text.find("\"desktop\":true}"), std::string::npos) << text;
  say("ENROLLED");
  // The tray session hosts once the server confirmed it with a code: the host service must then
  // stand aside.
  EXPECT_TRUE(wait_until([] { return test::desktop_started_exists(); }, 60s)) << caption(window, 103);
  say("DESKTOP-STARTED");
  // The user's stop of a password session marks it again (the subkey is removed here to see it).
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillbeam\\HostEnrollment\\DesktopStarted", KEY_WOW64_32KEY, 0);
  ASSERT_FALSE(test::desktop_started_exists());
  click(142);
  EXPECT_TRUE(wait_until([&] { return caption(window, 103) == "지원이 종료되었습니다."; }, 60s)) << caption(window, 103);
  EXPECT_TRUE(test::desktop_started_exists()) << "the stopped session did not mark DesktopStarted";
  // The title bar's close only hides the installed host to its tray; the program ends as it
  // does for an installation.
  PostMessageW(window, WM_APP + 14, 0, 0);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  say("CLOSED");
}

// The same record sealed anew: different bytes, as every store gives (or, asked, the record
// without its desktop flag).
TEST(InstalledHostScriptedTest, SealTheEnrollmentAgain) {
  const std::optional<std::vector<std::uint8_t>> sealed = test::raw_value(L"Enrollment");
  ASSERT_TRUE(sealed);
  const SecretBytes opened = profile::dpapi_transform(*sealed, false, true);
  std::string plain(opened.begin(), opened.end());
  // QB_ENROLLMENT_DESKTOP=false turns it into a registration-only enrollment.
  if (environment_variable("QB_ENROLLMENT_DESKTOP") == std::optional<std::string>("false")) {
    const std::size_t at = plain.rfind("\"desktop\":true}");
    ASSERT_NE(at, std::string::npos) << plain;
    plain.replace(at, plain.size() - at, "\"desktop\":false}");
  }
  const SecretBytes again = profile::dpapi_transform(
      std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), true, true);
  const std::vector<std::uint8_t> bytes(again.begin(), again.end());
  ASSERT_NE(bytes, *sealed);
  ASSERT_TRUE(test::set_raw_value(L"Enrollment", REG_BINARY, bytes));
  say("RESEALED");
}

}  // namespace
}  // namespace qb::boot
