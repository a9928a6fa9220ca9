// The boot host's link to the desktop service over the public desktop pipe.
#pragma once

#include <chrono>
#include <string_view>

#include "base/runtime.h"
#include "console/console_link.h"

namespace qb::console {

inline constexpr std::chrono::seconds kLinkConnectBudget{3};
inline constexpr std::chrono::milliseconds kLinkConnectRetry{100};
inline constexpr std::string_view kLinkConnectTimeout = "화면 서비스 연결 시간이 초과되었습니다.";

// Opens the public pipe (retrying every 100 ms for 3 s while it is missing or busy), proves that
// its server is the running desktop service, fetches the first picture and starts the console
// client on the calling task's executor. Fails with the step's error; the session then tells the
// operator that the desktop service is unavailable.
Task<ConsoleLink> link_desktop_service();

}  // namespace qb::console
