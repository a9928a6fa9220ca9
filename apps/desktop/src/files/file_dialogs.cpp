/*
 * Chooses dialog kind and title by direction; no owner window.
 */
#include "files/file_dialogs.h"

namespace qb::files {

std::optional<std::filesystem::path> choose_transfer_file(bool receive) {
  return pick_file(nullptr, receive, receive ? "받을 파일 저장" : "보낼 파일 선택", "");
}

}  // namespace qb::files
