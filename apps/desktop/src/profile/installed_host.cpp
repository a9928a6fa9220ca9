#include "profile/installed_host.h"

namespace qb::profile {

bool is_installed_host_name(std::string_view file_name) {
  if (file_name.size() != kInstalledHostFileName.size()) return false;
  for (std::size_t i = 0; i < file_name.size(); ++i) {
    char c = file_name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kInstalledHostFileName[i]) return false;
  }
  return true;
}

}  // namespace qb::profile
