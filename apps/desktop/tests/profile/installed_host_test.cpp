#include "profile/installed_host.h"

#include <gtest/gtest.h>

#include <utility>

namespace qb::profile {
namespace {

TEST(InstalledHostTest, NameIgnoresOnlyAsciiCase) {
  const std::pair<const char*, bool> table[] = {
      {"quillbeamhost.exe", true},  {"QuillbeamHost.EXE", true}, {"QUILLBEAMHOST.EXE", true},
      {"quillbeam.exe", false},     {"quillbeamhost.exe.bak", false}, {"quillbeam host.exe", false},
      {"quillbeamhost.ex", false},  {"quillbeamhost.exe ", false}, {"", false},
      // A non-ASCII letter that folds to "i" in some locales is not the name.
      {"qu\xc4\xb1llbeamhost.exe", false},
  };
  for (auto [name, expected] : table) EXPECT_EQ(is_installed_host_name(name), expected) << name;
}

}  // namespace
}  // namespace qb::profile
