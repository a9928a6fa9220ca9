// The single-file messages of files-v1: their fixed texts, builders and readers with the
// receiver's limits. Readers take what the peer sent and throw the user-facing error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qb::files {

inline constexpr std::string_view kFinishMessage = R"({"type":"finish"})";
inline constexpr std::string_view kSavedMessage = R"({"type":"saved"})";
inline constexpr std::string_view kCancelMessage = R"({"type":"cancel"})";
inline constexpr std::string_view kBatchCapMessage = R"({"type":"batch-cap","fileClipboard":1})";
inline constexpr std::string_view kBatchCapAckMessage = R"({"type":"batch-cap","ack":true,"fileClipboard":1})";

inline constexpr std::size_t kMaxFilesText = 16384;     // any text message, inclusive
inline constexpr std::size_t kMaxControlText = 2048;    // single-file control messages, exclusive
inline constexpr std::uint64_t kMaxOfferSize = 268435456;
inline constexpr std::size_t kMaxOfferName = 128;       // characters

// A text message of files-v1: the parsed value and its "type" (empty when it has none).
struct FilesText {
  nlohmann::json value;
  std::string type;
};

// Parses one text message: "파일 메시지가 너무 큽니다." above 16384 bytes, the parser's error for
// what is not JSON.
FilesText read_files_text(std::string_view text);

// "size" of an offer: a non-negative integer up to 256 MiB, else "파일 크기 오류".
std::uint64_t read_offer_size(const nlohmann::json& offer);
// "name" of an offer without control characters (below U+0020, U+007F to U+009F), cut to 128
// characters; empty when absent or not a text.
std::string clean_offer_name(const nlohmann::json& offer);
// "sha256" of an offer, lower-cased; nothing when absent; "파일 해시 오류" when not 64 hex digits.
std::optional<std::string> read_offer_digest(const nlohmann::json& offer);
// "offset" of an accept: a non-negative integer, else 0.
std::uint64_t read_accept_offset(const nlohmann::json& accept);

std::string offer_message(const std::string& name, std::uint64_t size, const std::string& sha256);
std::string accept_message(std::uint64_t offset);

}  // namespace qb::files
