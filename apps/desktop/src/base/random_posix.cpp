// The native build's generators (the Windows build uses random_win.cpp).

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "base/random.h"

namespace qb {

// getrandom may deliver fewer bytes than asked, so the loop continues from where it stopped. A
// call interrupted by a signal is repeated, and an empty buffer succeeds without a call.
bool system_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool legacy_system_random(std::span<std::uint8_t> out) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < out.size()) {
    const ssize_t got = read(fd, out.data() + done, out.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // End of file counts as failure too, otherwise the loop would never finish. The break still
    // leads to the close below.
    if (got <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  return ok;
}

}  // namespace qb
