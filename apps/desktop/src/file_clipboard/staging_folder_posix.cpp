// Removing the staging folder below descriptors opened without following links: a symbolic link
// inside it is unlinked as itself, never entered.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_clipboard/virtual_files.h"

namespace qb::file_clipboard {
namespace {

void remove_children(int folder) {
  const int listing = dup(folder);
  if (listing < 0) return;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int child = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        remove_children(child);
        close(child);
      }
      unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(folder, name.c_str(), 0);
    }
  }
}

}  // namespace

void remove_staging_folder(const std::filesystem::path& folder) noexcept {
  const int top = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) {
    // A link where the folder was is removed as the link.
    struct stat st {};
    if (lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(folder.c_str());
    return;
  }
  remove_children(top);
  close(top);
  rmdir(folder.c_str());
}

}  // namespace qb::file_clipboard
