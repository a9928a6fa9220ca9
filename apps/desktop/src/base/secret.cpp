#include "base/secret.h"

namespace qb {

void secure_zero(void* data, std::size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
  // Keeps the stores from being treated as dead.
  asm volatile("" : : "r"(data) : "memory");
}

void wipe_string(std::string& text) {
  text.resize(text.capacity());
  secure_zero(text.data(), text.size());
  text.clear();
}

}  // namespace qb
