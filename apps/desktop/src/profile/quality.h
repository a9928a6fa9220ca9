// The video quality preset that an operator picks for the picture of one host: stored per PC in
// the address book, carried by the control channel's "quality" message and reported back in the
// host's display list.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qb {
class JsonReader;
class JsonWriter;
}  // namespace qb

namespace qb::profile {

// One byte; the codes form the scale eco < auto < sharp < original and index per-preset tables.
enum class Quality : std::uint8_t { eco = 0, automatic = 1, sharp = 2, original = 3 };

// The names in code order.
inline constexpr std::string_view kQualityNames[] = {"eco", "auto", "sharp", "original"};

// The preset's name ("eco", "auto", "sharp", "original").
std::string_view quality_name(Quality quality);

// The preset whose name equals `name` byte for byte (letter case matters, nothing is trimmed).
// Any other text throws Error "unknown variant `<name>`, expected one of `eco`, `auto`, `sharp`,
// `original`".
Quality quality_from_name(std::string_view name);

// The same lookup for keyword parsers that treat an unknown name as no preset.
std::optional<Quality> find_quality(std::string_view name);

// Reads a preset: its name as a JSON string, or the one-key object {"<name>":null}. Unknown
// names fail with the unknown-variant error, other values with the reader's type error.
Quality read_quality(JsonReader& in);
// Reads an optional preset: JSON null is no preset.
std::optional<Quality> read_optional_quality(JsonReader& in);
// Writes a preset as its name.
void write_quality(JsonWriter& out, Quality quality);

}  // namespace qb::profile
