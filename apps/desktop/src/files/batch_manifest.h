// What a batch carries: its entries (folders and files with their relative paths), the manifest
// that lists them, and the path rules both sides check them against.
#pragma once

namespace qb::files {

}  // namespace qb::files
