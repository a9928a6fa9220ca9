// The system's file and folder dialogs of this PC: the session's send and receive commands, the
// folder a batch is saved into, and the licence archive's save. Each dialog has three outcomes: a value,
// nothing (the user cancelled) or an Error with the user-facing text. A build without a desktop
// (the native tests) has no dialog: pick_file gives nothing and pick_folder its open error.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace qb::files {

// The open (or, with `save`, the save) dialog owned by the window `owner` (an HWND, null for none),
// titled `title`, proposing `suggested_name`. With `multiple` several files may be chosen; with
// `confirm_replace` the save dialog asks before an existing file is chosen (for writers that
// replace it; the transfer receiver refuses an existing target itself and asks nothing). Nothing
// when cancelled; "파일 선택 창 오류 ({code}). 항목을 나누어 다시 선택하세요." or
// "선택한 파일 경로가 없습니다." when the dialog fails.
std::optional<std::vector<std::filesystem::path>> file_dialog(void* owner, bool save, bool multiple,
                                                              std::string_view title, std::string_view suggested_name,
                                                              bool confirm_replace = false);

// One path from file_dialog without multiple selection; a failed dialog gives nothing, as a cancel.
std::optional<std::filesystem::path> pick_file(void* owner, bool save, std::string_view title,
                                               std::string_view suggested_name, bool confirm_replace = false);

// The folder dialog: a file-system folder, nothing when cancelled, or "폴더 선택 창을 열 수 없습니다."
// / "파일 시스템 폴더를 선택하세요.".
std::optional<std::filesystem::path> pick_folder(void* owner, std::string_view title);

// The session's dialog for a send ("보낼 파일 선택", open) or, with `receive`, for a received file
// ("받을 파일 저장", save): no owner, no suggested name; nothing when cancelled or failed.
std::optional<std::filesystem::path> choose_transfer_file(bool receive);

}  // namespace qb::files
