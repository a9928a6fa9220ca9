// The HDROP reader, shared with the main window's dropped files.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "file_clipboard/explorer.h"

namespace qb::file_clipboard {

// Every path of the drop list, in order: "선택한 항목을 나누어 보내세요." for none or more than
// 4096, "선택한 경로를 읽을 수 없습니다." for an unreadable or overlong entry, "선택한 경로가 변경되었습니다."
// when an entry changed while it was read.
PathList paths_from_hdrop(HDROP drop);

}  // namespace qb::file_clipboard
