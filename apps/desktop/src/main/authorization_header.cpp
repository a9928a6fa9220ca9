/*
 * Assembles the bearer header line in a SecretBuffer and releases it as a SecretString only after
 * its value part passes the field check.
 */
#include "main/authorization_header.h"

#include "base/error.h"

namespace qb::main {
namespace {

constexpr std::string_view kName = "Authorization: ";
constexpr std::string_view kScheme = "Bearer ";

bool is_field_vchar(unsigned char c) { return (c >= 0x21 && c <= 0x7E) || c >= 0x80; }
bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// Appends without ever holding the credential in a buffer that is not wiped.
void append(SecretBuffer<char>& out, std::string_view text) { out.append(text.data(), text.size()); }

}  // namespace

bool is_http_field_value(std::string_view value) {
  if (value.empty()) return true;
  if (is_blank(value.front()) || is_blank(value.back())) return false;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    // CR and LF fail here, so a credential cannot start a second header line.
    if (!is_field_vchar(b) && !is_blank(b)) return false;
  }
  return true;
}

SecretString bearer_authorization_header(std::string_view credential) {
  SecretBuffer<char> line;
  append(line, kName);
  append(line, kScheme);
  append(line, credential);
  // Skips the 15 characters of kName and checks scheme and credential together; an empty
  // credential leaves "Bearer " with a trailing blank, which is refused.
  const std::string_view value(line.data() + kName.size(), line.size() - kName.size());
  if (!is_http_field_value(value)) throw Error("잘못된 인증 헤더입니다.");
  return SecretString(std::string_view(line.data(), line.size()));
}

}  // namespace qb::main
