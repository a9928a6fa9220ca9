/*
 * Reads the peer's single-file messages and builds the offer and accept messages. Text passes
 * through read_files_text first; the field readers then each look up one key in the parsed value.
 * A bad size or digest ends in a thrown error, while a bad name or offset falls back to an empty
 * text or 0.
 */
#include "files/files_protocol.h"

#include "base/error.h"
#include "files/transfer_state.h"

namespace qb::files {
namespace {

// The length in bytes of the UTF-8 sequence that starts with `lead` (the text is valid UTF-8).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The masks strip the length marker of the lead byte and the 10 prefix of the others. For example
// C2 85 gives (0x02 << 6) | 0x05 = 0x85, a control character that clean_offer_name drops.
std::uint32_t code_point(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
  switch (s.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The parser stores non-negative integers as unsigned, so the signed branch serves values built in
// code. Fractions, negative numbers and other kinds give nothing.
std::optional<std::uint64_t> unsigned_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

FilesText read_files_text(std::string_view text) {
  // Checked before parsing, so an oversized message never reaches the parser; exactly 16384 bytes
  // still pass.
  if (text.size() > kMaxFilesText) throw Error("파일 메시지가 너무 큽니다.");
  FilesText out;
  try {
    out.value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw Error("파일 메시지를 읽을 수 없습니다.", e.what());
  }
  // JSON that is not an object, or whose type is not a text, is no error here: the type just stays
  // empty.
  if (out.value.is_object()) {
    auto type = out.value.find("type");
    if (type != out.value.end() && type->is_string()) out.type = type->get<std::string>();
  }
  return out;
}

std::uint64_t read_offer_size(const nlohmann::json& offer) {
  auto it = offer.find("size");
  const std::optional<std::uint64_t> size = it == offer.end() ? std::nullopt : unsigned_of(*it);
  if (!size || *size > kMaxOfferSize) throw Error("파일 크기 오류");
  return *size;
}

std::string clean_offer_name(const nlohmann::json& offer) {
  auto it = offer.find("name");
  if (it == offer.end() || !it->is_string()) return {};
  const std::string& name = it->get_ref<const std::string&>();
  std::string out;
  std::size_t characters = 0;
  // The limit counts kept characters, not bytes: 200 three-byte characters are cut to 128, which
  // is 384 bytes. Skipped control characters use up none of it.
  for (std::size_t i = 0; i < name.size() && characters < kMaxOfferName;) {
    const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(name[i])), name.size() - i);
    const std::string_view piece(name.data() + i, n);
    const std::uint32_t c = code_point(piece);
    i += n;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    out.append(piece);
    ++characters;
  }
  return out;
}

std::optional<std::string> read_offer_digest(const nlohmann::json& offer) {
  auto it = offer.find("sha256");
  if (it == offer.end()) return std::nullopt;
  // Only an absent key means "no digest". A present value of another kind, null included, is
  // refused like a malformed text.
  const std::optional<std::string> digest = it->is_string() ? is_hex64(it->get_ref<const std::string&>()) : std::nullopt;
  if (!digest) throw Error("파일 해시 오류");
  return lowercase_hex64(digest);
}

std::uint64_t read_accept_offset(const nlohmann::json& accept) {
  auto it = accept.find("offset");
  if (it == accept.end()) return 0;
  return unsigned_of(*it).value_or(0);
}

std::string offer_message(const std::string& name, std::uint64_t size, const std::string& sha256) {
  // The default object writes its keys in ascending order: name, sha256, size, type.
  nlohmann::json m = nlohmann::json::object();
  m["name"] = name;
  m["sha256"] = sha256;
  m["size"] = size;
  m["type"] = "offer";
  // dump() throws on a text that is not valid UTF-8, so the name must have been checked before.
  return m.dump();
}

std::string accept_message(std::uint64_t offset) {
  nlohmann::json m = nlohmann::json::object();
  m["offset"] = offset;
  m["type"] = "accept";
  return m.dump();
}

}  // namespace qb::files
