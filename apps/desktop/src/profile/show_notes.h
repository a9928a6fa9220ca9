// The show-notes flag: whether the notes panel is to be shown, kept as the presence of the profile
// file "show-notes" (holding the single byte "1").
#pragma once

namespace qb::profile {

// Records the flag under the profile lock: set writes "show-notes" with "1"; clear deletes the
// file when its metadata can be read (a failed deletion is the error) and does nothing otherwise.
void set_show_notes(bool show);

// Whether the notes panel is to be shown: "show-notes" exists and is not a folder. Reads metadata
// only and takes no lock.
bool show_notes_requested();

}  // namespace qb::profile
