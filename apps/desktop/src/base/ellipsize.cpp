#include "base/ellipsize.h"

#include <vector>

namespace qb {
namespace {

// Byte offsets at which the characters of valid UTF-8 text start (bytes of broken text count as
// characters of their own).
std::vector<std::size_t> character_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 || starts.empty()) starts.push_back(i);
  }
  return starts;
}

}  // namespace

std::string ellipsize_middle(std::string_view text, std::size_t width) {
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const auto starts = character_starts(flat);
  const std::size_t count = starts.size();
  if (count <= width) return flat;
  // The tail is kept to seven bits, so a very wide budget keeps a short tail and a long head.
  const std::size_t q = ((width * 171) >> 9) & 127;
  const std::size_t head = width >= q + 2 ? width - q - 1 : 0;
  std::string out = flat.substr(0, head < count ? starts[head] : flat.size());
  out += "…";
  if (q > 0) out += flat.substr(starts[count - q]);
  return out;
}

}  // namespace qb
