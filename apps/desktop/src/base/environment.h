// Environment variables (QBM_SERVER, QBM_PROFILE_DIR, COMPUTERNAME, ...), read as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb {

// The value of the environment variable `name`: nullopt when it is absent, "" when it is set to
// an empty value. Throws Error("텍스트를 변환할 수 없습니다.") when the value is not valid Unicode
// (and, on Windows, "환경 변수를 읽을 수 없습니다." when the system cannot read it).
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace qb
