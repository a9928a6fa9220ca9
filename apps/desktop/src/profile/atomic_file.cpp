#include "profile/atomic_file.h"

#include <random>

#include "base/error.h"

namespace qb::profile {

std::string random_temporary_name() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The names carry no meaning; they only have to avoid each other in practice.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 61);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name.push_back(kAlphabet[pick(generator)]);
  return name;
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace qb::profile
