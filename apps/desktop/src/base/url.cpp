/*
 * Turns URL text into a Url with normalised parts, and writes such a Url back out as text.
 * Url::parse trims and repairs the text, then UrlParser::run walks it byte by byte through a state
 * machine that fills the Url as it goes; host text passes through parse_host, which settles on an
 * IPv6, IPv4, domain, opaque or empty host. set_path enters the same machine at path_start, while
 * the query and scheme setters do without it. A parse failure is thrown as an Error carrying one
 * of the fixed descriptions, so the caller gets no half-filled Url.
 */
#include "base/url.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/error.h"
#include "base/wide_string.h"

namespace qb {
namespace {

// Failure descriptions (the validation errors that end the parse).
constexpr const char* kMissingScheme = "missing scheme";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port";
constexpr const char* kPortOutOfRange = "port out of range";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomain = "invalid domain";
constexpr const char* kForbiddenInDomain = "forbidden character in domain";
constexpr const char* kForbiddenInHost = "forbidden character in host";

// Stands for the position after the last byte. Being outside 0..255 it equals no input byte, and
// the character tests below are false for it, so the states can test it like an ordinary
// character.
constexpr int kEof = -1;
constexpr char kHexUpper[] = "0123456789ABCDEF";

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that passed is_hex. Setting bit 0x20 folds capitals onto small
// letters: 'F' (0x46) becomes 'f' (0x66), giving 5 + 10 = 15.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// --- Percent-encoding ---------------------------------------------------------------------

// Each set contains the one before it plus a few characters.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// '%' belongs to none of the sets, so escapes already present in the input survive: "%20" stays
// "%20" and does not become "%2520". The larger sets are built by recursion, userinfo on path and
// path on query.
bool in_encode_set(unsigned char b, EncodeSet set) {
  // Control bytes, DEL and every byte of a multi-byte UTF-8 character are escaped whatever the
  // set; the cases below only decide about printable ASCII.
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::special_query:
      return in_encode_set(b, EncodeSet::query) || b == '\'';
    case EncodeSet::path:
      return in_encode_set(b, EncodeSet::query) || b == '?' || b == '^' || b == '`' || b == '{' ||
             b == '}';
    case EncodeSet::userinfo:
      return in_encode_set(b, EncodeSet::path) || b == '/' || b == ':' || b == ';' || b == '=' ||
             b == '@' || (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

// Input is UTF-8, so escaping byte by byte equals escaping the UTF-8 of each code point.
void append_encoded(unsigned char b, EncodeSet set, std::string& out) {
  // Byte 0xEA, for instance, has the halves 14 and 10 and is written as "%EA".
  if (in_encode_set(b, set)) {
    out += '%';
    out += kHexUpper[b >> 4];
    out += kHexUpper[b & 0xF];
  } else {
    out += static_cast<char>(b);
  }
}

void append_encoded(std::string_view text, EncodeSet set, std::string& out) {
  for (char c : text) append_encoded(static_cast<unsigned char>(c), set, out);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands, so "%41%2" decodes to "A%2".
    // The result may hold any byte, including ones that are not valid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// --- UTF-8 --------------------------------------------------------------------------------

// UTF-8 decoding that replaces each maximal ill-formed subsequence with U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  char32_t cp = 0;
  int needed = 0, seen = 0;
  // The range the next continuation byte must lie in. It is narrowed only right after the lead
  // bytes E0, ED, F0 and F4, which keeps out overlong forms, surrogates and values above U+10FFFF,
  // and it is widened again after one continuation byte.
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        out += b;
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1, cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2, cp = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3, cp = b & 0x7;
      } else {
        out += U'\uFFFD';
      }
      continue;
    }
    // The byte that breaks a sequence is not swallowed: the state is reset and the byte is read
    // again as a possible lead byte. E2 41 thus gives U+FFFD followed by 'A'. Stepping i back
    // cannot underflow, because a pending sequence means at least one byte came before.
    if (b < lower || b > upper) {
      cp = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
      out += U'\uFFFD';
      --i;  // the byte starts over
      continue;
    }
    lower = 0x80, upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      out += cp;
      cp = 0, needed = 0, seen = 0;
    }
  }
  // Input that stops in the middle of a sequence yields a single U+FFFD for the unfinished part.
  if (needed != 0) out += U'\uFFFD';
  return out;
}

// Expects a valid code point and does not check it; decode_utf8_lossy, whose output it is given,
// emits no others. U+AC00 becomes EA B0 80.
void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// --- Punycode (RFC 3492) ------------------------------------------------------------------

constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint32_t kMaxInt = 0xFFFFFFFFu;

// Computes the bias for the next number from the size of the delta just coded, so that the digit
// thresholds follow the expected size of the next one. `points` is the count of code points
// handled so far including the current one; it must not be zero. The encoder and decoder have to
// call it with the same values, or their thresholds drift apart.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

// This is k - bias held within 1..26. With the initial bias of 72, the first three digits (k = 36,
// 72, 108) get the thresholds 1, 1 and 26. A digit below its threshold ends the number.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTmin;
  if (k >= bias + kTmax) return kTmax;
  return k - bias;
}

// Values 0..25 become 'a'..'z' and 26..35 become '0'..'9'; the caller keeps d below 36.
char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); }

// Encodes one label; nullopt on arithmetic overflow (absurdly long labels).
std::optional<std::string> punycode_encode(const std::u32string& input) {
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const auto basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  // The '-' separates the copied ASCII characters from the coded ones and is left out when there
  // are none. The decoder looks for the last '-', so hyphens within the ASCII part do no harm.
  if (basic > 0) out += '-';
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < input.size()) {
    // Each round handles the smallest code point not yet coded. It exists because handled <
    // input.size() means that some character is still at or above n.
    std::uint32_t m = kMaxInt;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // Tested by division before the multiplication, since a wrapped delta would encode a different
    // name without any sign of failure.
    if (m - n > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      // delta counts the insertion positions passed over, so each smaller character adds one;
      // reaching zero here means the counter wrapped.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        // Writes delta as digits of varying weight, lowest first. For "bücher", n jumps from 128
        // to 252, delta is 124 * 6 = 744, and passing the 'b' makes it 745. The digits are 10, 21
        // and 0, so the label becomes "bcher-kva".
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = threshold(k, bias);
          if (q < t) break;
          out += encode_digit(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += encode_digit(q);
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

// Reverses punycode_encode for the text after "xn--". Everything before the last '-' is copied as
// is, so the caller must have checked that the input is ASCII. Returns nullopt for a foreign
// character, a number cut short, an overflow or a value that is no code point.
std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  const std::size_t delimiter = input.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos) {
    for (std::size_t j = 0; j < delimiter; ++j) out += static_cast<unsigned char>(input[j]);
    in = delimiter + 1;
  }
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < input.size()) {
    // One number carries both the next code point and its position. For "bcher-kva" the digits 10,
    // 21 and 0 add up to 10 + 21 * 35 = 745; with a new length of 6, n becomes 128 + 745 / 6 = 252
    // and i becomes 745 % 6 = 1, which puts 'ü' after the 'b'.
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const char c = input[in++];
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0' + 26);
      } else if (is_alpha(c)) {
        digit = static_cast<std::uint32_t>(ascii_lower(c) - 'a');
      } else {
        return std::nullopt;
      }
      // This check and the one on w run before the arithmetic they protect, so i and w never wrap.
      if (digit > (kMaxInt - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto length = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMaxInt - n) return std::nullopt;
    n += i / length;
    i %= length;
    // Surrogates and values past U+10FFFF are refused here, so the result holds real code points
    // only.
    if (n < 0x80 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    // The next insertion can go no earlier than just behind this character, matching the order in
    // which the encoder counted positions.
    ++i;
  }
  return out;
}

// --- Domain mapping (the IDNA subset described in url.h) ----------------------------------

enum class Mapping { valid, mapped, deleted, refused };

// `to` is filled only for Mapping::mapped and may hold more than one character; for the other
// results it is empty.
struct Mapped {
  Mapping status;
  std::u32string to;
};

// A replacement by one character; it also serves for blanks and full stops, not just for small
// letters.
Mapped lower_to(char32_t c) { return {Mapping::mapped, std::u32string(1, c)}; }

// The branches are tried in order and some depend on it, because later ranges enclose characters
// settled earlier. A code point that no branch names is valid unchanged. idna_to_ascii uses the
// result twice: to rewrite typed names, and to refuse "xn--" labels whose decoded text would still
// need rewriting.
Mapped map_code_point(char32_t c) {
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return lower_to(c + 32);
    return {Mapping::valid, {}};
  }
  if (c <= 0x9F) return {Mapping::refused, {}};
  // These blanks turn into ' ', which the final check in domain_to_ascii refuses, so a name
  // containing one still fails.
  if (c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F) {
    return lower_to(U' ');
  }
  // Must stay ahead of the refusals below: E0100..E01EF lies inside the refused range
  // E0000..E0FFF.
  if (c == 0xAD || c == 0x34F || (c >= 0x180B && c <= 0x180D) || c == 0x180F || c == 0x200B ||
      (c >= 0x2060 && c <= 0x2064) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
      (c >= 0xE0100 && c <= 0xE01EF)) {
    return {Mapping::deleted, {}};
  }
  if (c == 0x1680 || c == 0x200C || c == 0x200D || c == 0x200E || c == 0x200F ||
      (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFFFD ||
      (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE || (c >= 0xE000 && c <= 0xF8FF) ||
      c >= 0xF0000 || (c >= 0xE0000 && c <= 0xE0FFF)) {
    return {Mapping::refused, {}};
  }
  // Latin-1 capitals.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return lower_to(c + 0x20);
  // Latin Extended-A: pairs of capital and small letters.
  if (c == 0x130) return {Mapping::mapped, U"i\u0307"};
  if (c == 0x149) return {Mapping::mapped, U"\u02BCn"};
  if (c == 0x178) return lower_to(0xFF);
  if (c == 0x17F) return lower_to(U's');
  // In these two stretches the capitals have even numbers (0x100 maps to 0x101), in the next two
  // they have odd ones (0x139 maps to 0x13A). U+0130 lies in the first stretch, so its own rule
  // has to come before.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    return c % 2 == 0 ? lower_to(c + 1) : Mapped{Mapping::valid, {}};
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
    return c % 2 == 1 ? lower_to(c + 1) : Mapped{Mapping::valid, {}};
  }
  // Greek capitals.
  if (c == 0x386) return lower_to(0x3AC);
  if (c >= 0x388 && c <= 0x38A) return lower_to(c + 0x25);
  if (c == 0x38C) return lower_to(0x3CC);
  if (c == 0x38E || c == 0x38F) return lower_to(c + 0x3F);
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return lower_to(c + 0x20);
  // Cyrillic capitals.
  if (c >= 0x400 && c <= 0x40F) return lower_to(c + 0x50);
  if (c >= 0x410 && c <= 0x42F) return lower_to(c + 0x20);
  // Full stops and full-width ASCII.
  if (c == 0x3002 || c == 0xFF61) return lower_to(U'.');
  // The full-width block mirrors ASCII from '!' on: U+FF21 gives 0x20 + 0x21 = 0x41, 'A', which is
  // then lowered to 'a'. Punctuation comes through as well, so U+FF0E becomes a label separator
  // and U+FF0F a '/', which the final check refuses.
  if (c >= 0xFF01 && c <= 0xFF5E) {
    char32_t ascii = c - 0xFF01 + 0x21;
    if (ascii >= 'A' && ascii <= 'Z') ascii += 32;
    return lower_to(ascii);
  }
  return {Mapping::valid, {}};
}

bool is_forbidden_host_code_point(unsigned char b) {
  switch (b) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a '%' found here was either malformed or escaped twice.
bool is_forbidden_domain_code_point(unsigned char b) {
  return is_forbidden_host_code_point(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// Returns at least one part, which is why callers may use back() without a check; empty text gives
// one empty part and "a..b" gives "a", "" and "b". The parts are views into `text`, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// The mapping and punycode steps of domain-to-ASCII for a name that is not plain ASCII or
// holds an "xn--" label.
std::string idna_to_ascii(std::string_view domain_bytes) {
  std::u32string mapped;
  // The whole name is mapped before it is split, because some characters only become '.' through
  // the mapping and then separate labels too.
  for (char32_t c : decode_utf8_lossy(domain_bytes)) {
    Mapped m = map_code_point(c);
    switch (m.status) {
      case Mapping::valid: mapped += c; break;
      case Mapping::mapped: mapped += m.to; break;
      case Mapping::deleted: break;
      case Mapping::refused: throw Error(kInvalidDomain);
    }
  }
  std::string out;
  std::size_t start = 0;
  while (true) {
    // find returns npos for the last label; min turns that into the end of the name, which also
    // ends the loop below.
    const std::size_t end = std::min(mapped.find(U'.', start), mapped.size());
    const std::u32string label = mapped.substr(start, end - start);
    const bool ascii = std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; });
    if (starts_with_ace_prefix(label)) {
      if (!ascii) throw Error(kInvalidDomain);
      std::string text(label.begin(), label.end());
      // A label that claims to be encoded has to prove it: it must decode to something, hold at
      // least one non-ASCII character, and consist of characters the mapping would leave alone.
      // Otherwise a name could exist in an encoded form that typing it normally never produces.
      const auto decoded = punycode_decode(std::string_view(text).substr(4));
      if (!decoded || decoded->empty() ||
          std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; })) {
        throw Error(kInvalidDomain);
      }
      for (char32_t c : *decoded) {
        if (map_code_point(c).status != Mapping::valid) throw Error(kInvalidDomain);
      }
      // The label keeps its encoded spelling, already lowered by the mapping, and is not encoded
      // anew.
      out += text;
    } else if (ascii) {
      out.append(label.begin(), label.end());
    } else {
      const auto encoded = punycode_encode(label);
      if (!encoded) throw Error(kInvalidDomain);
      out += "xn--";
      out += *encoded;
    }
    if (end == mapped.size()) break;
    out += '.';
    start = end + 1;
  }
  return out;
}

std::string domain_to_ascii(std::string_view domain) {
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool ace_label = false;
  // The prefix is searched in every label, as a plain ASCII name with one encoded label still
  // needs the decoding checks of idna_to_ascii.
  for (std::string_view label : split(domain, '.')) {
    ace_label = ace_label || (label.size() >= 4 && iequals(label.substr(0, 4), "xn--"));
  }
  std::string result;
  if (ascii && !ace_label) {
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else {
    result = idna_to_ascii(domain);
  }
  // Characters such as the soft hyphen are deleted by the mapping, so a name that was not empty
  // before can be empty here.
  if (result.empty()) throw Error(kInvalidDomain);
  // Checked last because decoding and mapping can both bring in forbidden characters that the
  // typed text did not show.
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) throw Error(kForbiddenInDomain);
  }
  return result;
}

// --- IPv4 ---------------------------------------------------------------------------------

// Decimal, "0x" hexadecimal or "0" octal; values above 2^32 saturate (they fail anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  // An empty part is no number, but a bare "0x" is: its prefix is removed, no digits follow, and
  // the value is 0. "08" fails because 8 is not an octal digit.
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (radix == 16 && is_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // Growth stops once the value reaches 2^40, which keeps the 64-bit arithmetic from wrapping
    // however long the text is, while the remaining characters are still checked as digits.
    if (value < (std::uint64_t{1} << 40)) value = value * radix + digit;
  }
  return value;
}

// Decides whether parse_host treats a name as an IPv4 address. One trailing dot is ignored.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::uint32_t parse_ipv4(std::string_view text) {
  std::vector<std::string_view> parts = split(text, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) throw Error(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) throw Error(kInvalidIpv4);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) throw Error(kInvalidIpv4);
  }
  // The last number fills all the bytes the others leave. In "127.1" it may go up to 2^24 - 1, and
  // the address is 1 + (127 << 24), that is 127.0.0.1. With four numbers the limit is 255, with
  // one it is 2^32 - 1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) throw Error(kInvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// --- IPv6 ---------------------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// `piece` is the index of the next 16-bit group to fill, and `compress` is the index just behind
// the "::", if there was one. Groups after the "::" are first stored right behind it and moved to
// the end once their number is known.
Ipv6 parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') throw Error(kInvalidIpv6);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) throw Error(kInvalidIpv6);
    if (at(p) == ':') {
      // A second "::" is refused, since the zeros could not be divided between the two.
      if (compress) throw Error(kInvalidIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p, ++length;
    }
    // A dot shows that the digits just read as hexadecimal start an embedded IPv4 address, so p
    // goes back and they are read again as decimal. The address takes two groups, hence the limit
    // of 6 for `piece`.
    if (at(p) == '.') {
      if (length == 0) throw Error(kInvalidIpv6);
      p -= length;
      if (piece > 6) throw Error(kInvalidIpv6);
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            throw Error(kInvalidIpv6);
          }
        }
        if (!is_digit(at(p))) throw Error(kInvalidIpv6);
        while (is_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            throw Error(kInvalidIpv6);
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) throw Error(kInvalidIpv6);
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) throw Error(kInvalidIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' at the end is refused; "1::" gets through because its second ':' is still to
      // come at this point.
      if (at(p) == kEof) throw Error(kInvalidIpv6);
    } else if (at(p) != kEof) {
      throw Error(kInvalidIpv6);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the groups behind the "::" to the end, last one first. For "::1" compress is 1 and
    // piece is 2, so one swap takes the 1 from index 1 to index 7 and leaves zeros in between.
    // Without a "::" all eight groups must be present.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    throw Error(kInvalidIpv6);
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a lone zero group from being shortened, and the strict comparison below
  // lets the first of several equally long runs win.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The group before the run has already written its ':', so one more completes the "::"; at
      // index 0 there is no such group and both are written.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (address[i] >> shift) & 0xF;
      // Leading zeros are dropped but the last nibble is written in any case, so an uncompressed
      // zero group appears as "0".
      if (leading && nibble == 0 && shift != 0) continue;
      leading = false;
      out += kHexLower[nibble];
    }
    if (i != 7) out += ':';
  }
  return out;
}

// --- Hosts --------------------------------------------------------------------------------

struct Host {
  Url::HostKind kind;
  std::string text;
};

// Bracketed text is IPv6 under every scheme. A non-special scheme keeps other hosts as escaped
// opaque text; for the rest, the name is decoded and normalised before the IPv4 test, so
// "%31%32%37.1" ends up as 127.0.0.1. Throws an Error when the form chosen does not hold.
Host parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') throw Error(kInvalidIpv6);
    return {Url::HostKind::ipv6, "[" + serialize_ipv6(parse_ipv6(input.substr(1, input.size() - 2))) + "]"};
  }
  if (input.empty()) return {Url::HostKind::empty, {}};
  if (not_special) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) throw Error(kForbiddenInHost);
    }
    std::string out;
    append_encoded(input, EncodeSet::c0_control, out);
    return {Url::HostKind::opaque, std::move(out)};
  }
  std::string ascii = domain_to_ascii(percent_decode(input));
  if (ends_in_a_number(ascii)) return {Url::HostKind::ipv4, serialize_ipv4(parse_ipv4(ascii))};
  return {Url::HostKind::domain, std::move(ascii)};
}

// Accepts "C|" as well as "C:"; the path state rewrites the former, after which
// is_normalized_windows_drive_letter recognises it.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

// Escaped dots count as dots, so "%2E%2e" cannot carry a parent step past the path normalisation.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Tabs and line breaks vanish anywhere in a URL text.
std::string without_tabs_and_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Hands the escaped text to `sink` in pieces of one or three characters: "a b&" arrives as "a",
// "+", "b" and "%26". The pointers may refer to locals of the loop, so the sink has to copy the
// characters before it returns.
template <typename Sink>
void encode_form_bytes(std::string_view bytes, Sink&& sink) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (is_alpha(b) || is_digit(b) || b == '*' || b == '-' || b == '.' || b == '_') {
      sink(&c, 1);
    } else if (b == ' ') {
      sink("+", 1);
    } else {
      const char escape[3] = {'%', kHexUpper[b >> 4], kHexUpper[b & 0xF]};
      sink(escape, 3);
    }
  }
}

}  // namespace

// The basic URL parser's state machine over UTF-8 bytes. Every character that matters to the
// states is ASCII, and UTF-8 continuation bytes never look like ASCII, so bytes serve as well
// as code points.
struct UrlParser {
  enum class State {
    scheme_start, scheme, no_scheme, special_authority_slashes, special_authority_ignore_slashes,
    path_or_authority, authority, host, port, file, file_slash, file_host, path_start, path,
    opaque_path, query, fragment,
  };

  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 && is_normalized_windows_drive_letter(url.path_[0])) {
      return;
    }
    if (!url.path_.empty()) url.path_.pop_back();
  }

  static void set_host(Url& url, Host host) {
    url.host_kind_ = host.kind;
    url.host_ = std::move(host.text);
  }

  // Runs the machine from `state`; with `state_override` (the setters) the path and query
  // states treat "?" and "#" as ordinary characters.
  static void run(Url& url, const std::string& input, State state, bool state_override) {
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto size = static_cast<std::ptrdiff_t>(input.size());
    // Signed because a state hands its character on to the next state by stepping back one, which
    // the ++pointer at the end of the loop cancels; at the first character this passes through -1.
    std::ptrdiff_t pointer = 0;
    // A copy of the scheme's kind, which the scheme state has to refresh; set_path starts behind
    // that state and relies on the value read here.
    bool special = url.is_special();
    while (true) {
      const int c = pointer < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)]) : kEof;
      auto remaining_starts_with = [&](char ch) {
        return pointer + 1 < size && input[static_cast<std::size_t>(pointer + 1)] == ch;
      };
      const bool separator = c == '/' || (special && c == '\\');
      const bool host_end = c == kEof || separator || c == '?' || c == '#';
      switch (state) {
        case State::scheme_start:
          if (is_alpha(c)) {
            buffer += ascii_lower(static_cast<char>(c));
            state = State::scheme;
          } else {
            state = State::no_scheme;
            --pointer;
          }
          break;

        case State::scheme:
          if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer += ascii_lower(static_cast<char>(c));
          } else if (c == ':') {
            url.scheme_ = std::move(buffer);
            buffer.clear();
            special = is_special_scheme(url.scheme_);
            if (url.scheme_ == "file") {
              state = State::file;
            } else if (special) {
              state = State::special_authority_slashes;
            } else if (remaining_starts_with('/')) {
              state = State::path_or_authority;
              ++pointer;
            } else {
              // Without a slash after the colon a non-special URL has no host: "localhost:443" is
              // read as the scheme "localhost" with the opaque path "443".
              url.opaque_path_ = true;
              state = State::opaque_path;
            }
          } else {
            // What was collected is not a scheme after all. The input is started over from its
            // first character in no_scheme, which throws.
            buffer.clear();
            state = State::no_scheme;
            pointer = -1;
          }
          break;

        case State::no_scheme:
          throw Error(kMissingScheme);

        case State::special_authority_slashes:
          state = State::special_authority_ignore_slashes;
          if (c == '/' && remaining_starts_with('/')) {
            ++pointer;
          } else {
            --pointer;
          }
          break;

        case State::special_authority_ignore_slashes:
          if (c != '/' && c != '\\') {
            state = State::authority;
            --pointer;
          }
          break;

        case State::path_or_authority:
          if (c == '/') {
            state = State::authority;
          } else {
            state = State::path;
            --pointer;
          }
          break;

        case State::authority:
          if (c == '@') {
            // An earlier '@' turns out to belong to the user information and is put back in
            // escaped form, so "a@b@h" has the user name "a%40b" and the host "h".
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (char b : buffer) {
              // Only the first ':' separates name from password; later ones are escaped into the
              // password. The flag outlives this '@', so text before a further '@' continues the
              // password.
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              append_encoded(static_cast<unsigned char>(b), EncodeSet::userinfo,
                             password_token_seen ? url.password_ : url.username_);
            }
            buffer.clear();
          } else if (host_end) {
            if (at_sign_seen && buffer.empty()) throw Error(kEmptyHost);
            pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::host;
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::host:
          // Colons inside brackets belong to an IPv6 address and do not start a port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) throw Error(kEmptyHost);
            set_host(url, parse_host(buffer, !special));
            buffer.clear();
            state = State::port;
          } else if (host_end) {
            --pointer;
            if (special && buffer.empty()) throw Error(kEmptyHost);
            set_host(url, parse_host(buffer, !special));
            buffer.clear();
            state = State::path_start;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer += static_cast<char>(c);
          }
          break;

        case State::port:
          if (is_digit(c)) {
            buffer += static_cast<char>(c);
          } else if (host_end) {
            // A colon with no digits after it is accepted and leaves the port unset.
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                // Tested after each digit, so the number stays small enough not to overflow
                // however many digits follow.
                if (port > 65535) throw Error(kPortOutOfRange);
              }
              if (default_port(url.scheme_) == port) {
                url.port_.reset();
              } else {
                url.port_ = static_cast<std::uint16_t>(port);
              }
              buffer.clear();
            }
            state = State::path_start;
            --pointer;
          } else {
            throw Error(kInvalidPort);
          }
          break;

        case State::file:
        case State::file_slash:
          if (state == State::file) {
            url.scheme_ = "file";
            set_host(url, {Url::HostKind::empty, {}});
          }
          if (c == '/' || c == '\\') {
            state = state == State::file ? State::file_slash : State::file_host;
          } else {
            state = State::path;
            --pointer;
          }
          break;

        case State::file_host:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --pointer;
            // The buffer is left uncleared on this branch: the path state goes on with "C:" in it
            // and stores it as a segment when it meets the slash.
            if (is_windows_drive_letter(buffer)) {
              // "file://C:/x": the drive letter is the first path segment, not a host.
              state = State::path;
            } else {
              Host host = buffer.empty() ? Host{Url::HostKind::empty, {}} : parse_host(buffer, false);
              if (host.kind == Url::HostKind::domain && host.text == "localhost") {
                host = {Url::HostKind::empty, {}};
              }
              set_host(url, std::move(host));
              buffer.clear();
              state = State::path_start;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::path_start:
          if (special) {
            state = State::path;
            if (!separator) --pointer;
          } else if (!state_override && c == '?') {
            url.query_.emplace();
            state = State::query;
          } else if (!state_override && c == '#') {
            url.fragment_.emplace();
            state = State::fragment;
          } else if (c != kEof) {
            state = State::path;
            if (c != '/') --pointer;
          } else if (state_override && !url.has_host()) {
            // set_path("") on a URL without a host leaves one empty segment, which path() writes
            // as "/".
            url.path_.emplace_back();
          }
          break;

        case State::path:
          if (c == kEof || separator || (!state_override && (c == '?' || c == '#'))) {
            // The buffer holds escaped text by now, but '%' is never escaped itself, so "%2e" is
            // still recognised.
            if (is_double_dot(buffer)) {
              shorten_path(url);
              // A dot segment at the very end leaves a trailing slash through this empty segment:
              // "/a/b/.." becomes "/a/". With a separator behind it, the next segment supplies the
              // slash.
              if (!separator) url.path_.emplace_back();
            } else if (is_single_dot(buffer) && !separator) {
              url.path_.emplace_back();
            } else if (!is_single_dot(buffer)) {
              if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) {
                buffer[1] = ':';
              }
              url.path_.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              url.query_.emplace();
              state = State::query;
            } else if (c == '#') {
              url.fragment_.emplace();
              state = State::fragment;
            }
          } else {
            // Under set_path a '?' or '#' also lands here and is stored as "%3F" or "%23", so it
            // cannot start a query or fragment.
            append_encoded(static_cast<unsigned char>(c), EncodeSet::path, buffer);
          }
          break;

        case State::opaque_path:
          if (c == '?') {
            url.query_.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::fragment;
          } else if (c == ' ') {
            // A blank right before the query or fragment would be lost on a later reparse.
            url.opaque_path_text_ += (remaining_starts_with('?') || remaining_starts_with('#')) ? "%20" : " ";
          } else if (c != kEof) {
            append_encoded(static_cast<unsigned char>(c), EncodeSet::c0_control, url.opaque_path_text_);
          }
          break;

        case State::query:
          if (c == kEof || (!state_override && c == '#')) {
            // Escaped in one go at the end; for special schemes the set also covers the
            // apostrophe.
            append_encoded(buffer, special ? EncodeSet::special_query : EncodeSet::query, *url.query_);
            buffer.clear();
            if (c == '#') {
              url.fragment_.emplace();
              state = State::fragment;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::fragment:
          if (c != kEof) append_encoded(static_cast<unsigned char>(c), EncodeSet::fragment, *url.fragment_);
          break;
      }
      if (pointer >= size) break;
      ++pointer;
    }
  }
};

Url Url::parse(std::string_view text) {
  // Leading and trailing C0 controls and blanks are not part of the URL.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input = without_tabs_and_newlines(text);
  // Repairs the text before the machine runs, since escaping byte by byte is only right for valid
  // UTF-8.
  if (!is_valid_utf8(input)) {
    std::string repaired;
    for (char32_t c : decode_utf8_lossy(input)) append_utf8(c, repaired);
    input = std::move(repaired);
  }
  Url url;
  UrlParser::run(url, input, UrlParser::State::scheme_start, false);
  return url;
}

bool Url::is_special() const noexcept { return is_special_scheme(scheme_); }

std::optional<std::uint16_t> Url::port_or_default() const noexcept {
  return port_ ? port_ : default_port(scheme_);
}

// Each segment is written behind a slash, so the segments "a" and "" give "/a/" and an empty list
// gives an empty text.
std::string Url::path() const {
  if (opaque_path_) return opaque_path_text_;
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (has_host()) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "//" at the start of a host-less path from reading as an authority.
    out += "/.";
  }
  out += path();
  // An empty query or fragment is different from none: "?" is written whenever the value is
  // present, even with nothing after it.
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    try {
      const Url inner = parse(path());
      if (inner.scheme_ == "http" || inner.scheme_ == "https") return inner.origin();
    } catch (const Error&) {
    }
    return "null";
  }
  if (!is_special() || scheme_ == "file") return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

void Url::set_path(std::string_view path) {
  // An opaque path is kept in its own field, which the machine's path states do not write.
  ensure(!opaque_path_, "!has_opaque_path()");
  path_.clear();
  UrlParser::run(*this, without_tabs_and_newlines(path), UrlParser::State::path_start, true);
}

void Url::set_query(std::string_view query) {
  std::string encoded;
  // A leading '?' is not removed but becomes part of the query, and '#' is escaped to "%23".
  append_encoded(without_tabs_and_newlines(query), is_special() ? EncodeSet::special_query : EncodeSet::query,
                 encoded);
  query_ = std::move(encoded);
}

void Url::set_form_query(const FormFields& fields) {
  if (fields.empty()) {
    // No fields means no query at all, whereas set_query("") leaves an empty one that still shows
    // as "?".
    query_.reset();
  } else {
    query_ = form_urlencoded(fields);
  }
}

// Returns false and leaves the Url untouched when the change is refused. Every check comes before
// the first assignment.
bool Url::set_scheme(std::string_view scheme) {
  if (scheme.empty() || !is_alpha(scheme[0])) return false;
  std::string lowered;
  for (char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    lowered += ascii_lower(c);
  }
  // Special and non-special URLs treat host and path by different rules, so what is stored would
  // not fit a scheme of the other kind.
  if (is_special_scheme(lowered) != is_special()) return false;
  if ((has_credentials() || port_) && lowered == "file") return false;
  if (scheme_ == "file" && host_kind_ == HostKind::empty) return false;
  scheme_ = std::move(lowered);
  if (port_ && default_port(scheme_) == *port_) port_.reset();
  return true;
}

// Schemes without a known default give nullopt, which equals no port number, so their ports are
// always kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string form_urlencode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  encode_form_bytes(bytes, [&](const char* data, std::size_t n) { out.append(data, n); });
  return out;
}

// Appends straight to the wiping buffer, so the escaped form of a secret is never held in a
// std::string.
void form_urlencode_append(std::string_view bytes, SecretBuffer<char>& out) {
  encode_form_bytes(bytes, [&](const char* data, std::size_t n) { out.append(data, n); });
}

// Keeps the order of the fields and writes the '=' even for an empty value: ("a", "1 2") and ("b",
// "") give "a=1+2&b=".
std::string form_urlencoded(const FormFields& fields) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) out += '&';
    first = false;
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

}  // namespace qb
