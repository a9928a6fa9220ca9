// The profile directory: the one folder that holds everything the program keeps between runs for
// one Windows user, and the names of the files in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qb::profile {

// File names of the profile directory.
inline constexpr std::string_view kProfileLockFile = "profile.lock";
inline constexpr std::string_view kListenerLockFile = "listener.lock";
inline constexpr std::string_view kTrayLockFile = "tray.lock";
inline constexpr std::string_view kDeviceFile = "device.bin";
inline constexpr std::string_view kContactsFile = "contacts.json";
inline constexpr std::string_view kHistoryFile = "history.json";
inline constexpr std::string_view kPhoneFile = "phone.bin";
inline constexpr std::string_view kShowNotesFile = "show-notes";

// The folder by the profile rules, without touching the disk: the value of QBM_PROFILE_DIR
// unchanged when it is present (empty: the current directory), else LOCALAPPDATA joined with
// "Quillbeam"; "Host" is joined below either on the installed host. Values are UTF-8. Throws
// Error "로컬 저장 위치를 찾을 수 없습니다." when neither variable is present.
std::filesystem::path profile_dir_from(const std::optional<std::string>& qbm_profile_dir,
                                       const std::optional<std::string>& local_app_data, bool installed_host);

// The profile directory of this process from its environment, created with any missing parents
// on every call (a folder deleted while the program runs comes back). Throws the rule's error or
// the system error of the creation.
std::filesystem::path profile_dir();

// `name` in the profile directory.
std::filesystem::path profile_file(std::string_view name);

}  // namespace qb::profile
