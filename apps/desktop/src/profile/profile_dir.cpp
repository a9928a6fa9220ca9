/*
 * Picks the profile folder from two environment values and creates it before handing it out.
 * profile_dir_from holds the pure rule and profile_dir feeds it the real environment. profile_file
 * goes through profile_dir, so even asking for a file's path can create folders or throw.
 */
#include "profile/profile_dir.h"

#include "base/environment.h"
#include "base/error.h"
#include "base/utf8_path.h"
#include "profile/os_error.h"

namespace qb::profile {

// Whether this process is the installed host (platform file).
bool running_as_installed_host();

std::filesystem::path profile_dir_from(const std::optional<std::string>& qbm_profile_dir,
                                       const std::optional<std::string>& local_app_data, bool installed_host) {
  std::filesystem::path base;
  if (qbm_profile_dir) {
    base = path_from_utf8(*qbm_profile_dir);
  } else if (local_app_data) {
    base = path_from_utf8(*local_app_data) / "Quillbeam";
  } else {
    throw Error("로컬 저장 위치를 찾을 수 없습니다.");
  }
  // A LOCALAPPDATA of C:\L gives C:\L\Quillbeam, or C:\L\Quillbeam\Host on the installed host; an
  // empty override there becomes the relative path Host.
  if (installed_host) base /= "Host";
  return base;
}

std::filesystem::path profile_dir() {
  const auto qbm = environment_variable("QBM_PROFILE_DIR");
  // Read only without an override, so an unreadable value cannot fail a process that does not use
  // it.
  const auto local = qbm ? std::nullopt : environment_variable("LOCALAPPDATA");
  auto dir = profile_dir_from(qbm, local, running_as_installed_host());
  // An empty path is the current directory, which exists.
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw os_error(ec);
  }
  return dir;
}

std::filesystem::path profile_file(std::string_view name) { return profile_dir() / path_from_utf8(name); }

}  // namespace qb::profile
