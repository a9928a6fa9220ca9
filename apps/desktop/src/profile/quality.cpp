/*
 * Maps presets to names and back through one table, in which a name's index is its code. Reading,
 * writing and both lookups share it, so its order must match the enum.
 */
#include "profile/quality.h"

#include "base/error.h"
#include "base/json_record.h"
#include "base/json_writer.h"

namespace qb::profile {

// Needs one of the declared codes, since the index is not checked; automatic is 1 and gives
// "auto".
std::string_view quality_name(Quality quality) { return kQualityNames[static_cast<std::size_t>(quality)]; }

std::optional<Quality> find_quality(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kQualityNames); ++i) {
    if (kQualityNames[i] == name) return static_cast<Quality>(i);
  }
  return std::nullopt;
}

Quality quality_from_name(std::string_view name) {
  if (auto quality = find_quality(name)) return *quality;
  throw Error(unknown_variant_text(name, kQualityNames));
}

Quality read_quality(JsonReader& in) { return static_cast<Quality>(in.read_variant(kQualityNames)); }

std::optional<Quality> read_optional_quality(JsonReader& in) { return in.read_optional(read_quality); }

void write_quality(JsonWriter& out, Quality quality) { out.string(quality_name(quality)); }

}  // namespace qb::profile
