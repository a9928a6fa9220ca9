// The native build runs without a desktop: no dialog can be shown, which the dialogs report the
// way a failed dialog does.

#include "base/error.h"
#include "files/file_dialogs.h"

namespace qb::files {

std::optional<std::vector<std::filesystem::path>> file_dialog(void*, bool, bool, std::string_view, std::string_view) {
  throw Error("선택한 파일 경로가 없습니다.");
}

std::optional<std::filesystem::path> pick_file(void*, bool, std::string_view, std::string_view) { return std::nullopt; }

std::optional<std::filesystem::path> pick_folder(void*, std::string_view) {
  throw Error("폴더 선택 창을 열 수 없습니다.");
}

}  // namespace qb::files
