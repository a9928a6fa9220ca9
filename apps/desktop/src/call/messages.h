// The messages this side writes: to the signaling server and on the control channel. Objects
// are serialised compactly with their keys in ascending byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qb::call {
struct SupportState;
}

namespace qb::call::msg {

nlohmann::json approve(const std::string& to);
// "reject" without a reason, or with "declined" / "media-timeout".
nlohmann::json reject(const std::string& to, std::optional<std::string> reason = std::nullopt);
// "grant" to an operator, or with "to" null when control is taken back.
nlohmann::json grant(const std::optional<std::string>& to);
nlohmann::json auth_failed(const std::string& to);
nlohmann::json challenge(const std::string& to, const std::string& nonce, const std::string& salt);
nlohmann::json proof(const std::string& proof);
nlohmann::json ice_request();
nlohmann::json renew_invite();
nlohmann::json signal(const std::string& to, nlohmann::json description, bool relay_retry);

// Control-channel texts.
std::string granted(std::uint64_t epoch);
std::string support_pass(std::uint64_t epoch, const std::string& to);
std::string select_monitor(const std::string& id);
std::string clipboard_setting(bool enabled, bool one_step);
// The answer to a ping: its number (null when the ping had none usable) and the quiet flag.
std::string pong(std::optional<std::uint64_t> n, bool quiet);
// The support state as the operator `to` sees it: active when it holds control and support is not
// paused, and then the other ready operators.
std::string support_state(const SupportState& state, const std::string& to);
inline constexpr const char* kDenied = R"({"type":"denied"})";
inline constexpr const char* kReleased = R"({"type":"released"})";
std::string pointed(std::int32_t x, std::int32_t y);
inline constexpr const char* kControlDenied = R"({"type":"control-denied"})";
inline constexpr const char* kSupportReady = R"({"type":"support-ready"})";
inline constexpr const char* kRequestControl = R"({"type":"request-control"})";

}  // namespace qb::call::msg
