// Profile files whose whole content is a record sealed in user scope ("device.bin", the operator
// login files): the one way they are opened and written. Callers hold the profile lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json_record.h"
#include "base/json_writer.h"
#include "base/secret.h"

namespace qb::profile {

// The opened content of the file, or none when it does not exist. Throws the file errors and
// "Windows 사용자 보호 저장소를 열 수 없습니다.". The result wipes itself.
std::optional<SecretBytes> read_sealed_file(const std::filesystem::path& path);

// Seals `plain` in user scope and replaces the file with it (write_file_atomic); the sealed copy
// is wiped afterwards, on success and on failure.
void write_sealed_file(const std::filesystem::path& path, std::string_view plain);

// The opened bytes as text.
inline std::string_view opened_text(const SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A record as compact JSON in a wiping buffer, for records that hold a secret.
template <typename T>
SecretString secret_record_text(const JsonRecord<T>& record, const T& value) {
  JsonWriter out;
  out.record(record, value);
  return out.take_secret();
}

}  // namespace qb::profile
