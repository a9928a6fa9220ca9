// Every text the server sends to people, in one place.
#pragma once

namespace qb::signal::texts {

// "error" messages to an operator whose join the host turned down.
inline constexpr const char* declined = "고객이 연결을 거절했습니다.";
inline constexpr const char* media_timeout = "화면 연결 시간이 초과되었습니다.";
inline constexpr const char* rejected = "지원 요청이 거절되었습니다.";
inline constexpr const char* auth_failed = "비밀번호 인증에 실패했습니다.";

// Display name of a host that gave none.
inline constexpr const char* default_host_name = "고객 PC";

// The ICE refusal; clients recognise this exact text, so it stays as it is.
inline constexpr const char* turn_unavailable = "TURN credentials unavailable";

}  // namespace qb::signal::texts
