// The Authorization header of the signaling upgrade request, checked before it goes anywhere.
#pragma once

#include <string_view>

#include "base/secret.h"

namespace qb::main {

// True when `value` is a valid HTTP field value: visible ASCII and bytes 0x80 to 0xFF, with
// blanks and tabs only between them (none first or last); the empty value is valid.
bool is_http_field_value(std::string_view value);

// "Authorization: Bearer " followed by `credential`, as one header line without its line end.
// Throws Error("잘못된 인증 헤더입니다.") when "Bearer " and the credential do not make a valid
// field value; the error never contains the credential.
SecretString bearer_authorization_header(std::string_view credential);

}  // namespace qb::main
