#include "profile/show_notes.h"

#include <filesystem>

#include "profile/atomic_file.h"
#include "profile/file_lock.h"
#include "profile/profile_dir.h"

namespace qb::profile {

void set_show_notes(bool show) {
  const auto path = profile_file(kShowNotesFile);
  FileLock guard = lock_profile();
  if (show) {
    write_file_atomic(path, std::string_view("1"));
    return;
  }
  // Metadata that cannot be read (the file is absent, or anything else) means nothing to delete.
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return;
  remove_file(path);
}

bool show_notes_requested() {
  try {
    return is_existing_file(profile_file(kShowNotesFile));
  } catch (...) {
    // No profile directory: there is no flag either.
    return false;
  }
}

}  // namespace qb::profile
