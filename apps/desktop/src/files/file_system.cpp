/*
 * Takes over another OpenFile's handle, closing the one held before.
 */
#include "files/file_system.h"

namespace qb::files {

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    close();
    native_ = other.release();
  }
  return *this;
}

}  // namespace qb::files
