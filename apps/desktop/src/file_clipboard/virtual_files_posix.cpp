#include "base/error.h"
#include "file_clipboard/virtual_files.h"

namespace qb::file_clipboard {

// The native build has no system clipboard to put files on.
Task<std::shared_ptr<files::VirtualFileSource>> start_virtual_files(files::BatchManifest, PostPasteRequest) {
  throw Error("이 시스템에는 파일 클립보드가 없습니다.");
  co_return nullptr;
}

}  // namespace qb::file_clipboard
