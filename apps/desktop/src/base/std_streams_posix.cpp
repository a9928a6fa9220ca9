/*
 * Writes text straight to descriptors 1 and 2, looping over partial writes and dropping the rest
 * once a write fails or makes no progress.
 */
#include <unistd.h>

#include "base/std_streams.h"

namespace qb {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void write_standard_output(std::string_view text) { write_all(1, text); }
void write_standard_error(std::string_view text) { write_all(2, text); }

}  // namespace qb
