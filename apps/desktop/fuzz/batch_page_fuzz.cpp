// libFuzzer target for the batch-list pages, in the fuzz tree (clang). Checks, for any input:
// - a page either decodes or fails with the record reader's text, which names a place in it;
// - decoded entries cut into pages again read back the same, in order, with "start" and "last"
//   as the sender writes them, and pages of entries that pass the path rules stay below the
//   16 KiB text message limit;
// - a run of pages (split at NUL bytes) through the files-v1 handler, with no channel to answer
//   on, fails only with the receiver's own texts and leaves a state whose status line can be
//   built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "base/error.h"
#include "files/batch_manifest.h"
#include "files/batch_pages.h"
#include "files/file_transfer.h"

namespace {

using namespace qb;
using namespace qb::files;

void require(bool ok) {
  if (!ok) std::abort();
}

// What the receiver may answer to pages it cannot take.
bool receiver_text(const std::string& text) {
  static const std::string_view exact[] = {
      "파일 목록 순서 또는 개수 오류", "파일 목록이 너무 큽니다.", "경로가 너무 깁니다.",
      "묶음 항목 수를 확인하세요 (최대 4096개).",
      // Pieces that are no pages meet the single-file engine's own checks.
      "파일 메시지가 너무 큽니다.", "파일 메시지를 읽을 수 없습니다.", "파일 크기 오류", "파일 해시 오류",
      "전송 크기 오류", "이어받기 위치 오류", "파일 채널 연결 중",
  };
  static const std::string_view prefixes[] = {
      "사용할 수 없는 파일 이름입니다. ", "파일당 최대 256 MiB입니다. ", "중복된 저장 경로입니다. ",
      "파일과 폴더의 이름이 겹칩니다. ",
  };
  for (std::string_view e : exact) {
    if (text == e) return true;
  }
  for (std::string_view p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  // The JSON parser's and the record reader's failures name their place.
  return text.find(" at line ") != std::string::npos;
}

bool passes_path_rules(const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    try {
      validate_entry_path(e.path);
    } catch (const Error&) {
      return false;
    }
  }
  return true;
}

void check_page(std::string_view text) {
  BatchPage page;
  try {
    page = decode_batch_page(text);
  } catch (const Error& e) {
    require(e.message().find(" at line ") != std::string::npos);
    return;
  }
  const std::string id(32, 'a');
  const std::vector<std::string> pages = encode_batch_pages(id, page.items, std::nullopt);
  require(pages.size() == (page.items.size() + kBatchPageEntries - 1) / kBatchPageEntries);
  const bool plain = passes_path_rules(page.items);
  std::vector<Entry> again;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    if (plain) require(pages[k].size() < 16384);
    const BatchPage back = decode_batch_page(pages[k]);
    require(back.start == k * kBatchPageEntries && back.last == (k + 1 == pages.size()));
    require(back.items.size() <= kBatchPageEntries);
    again.insert(again.end(), back.items.begin(), back.items.end());
  }
  require(again == page.items);
}

asio::awaitable<void> run_pages(TransferState& state, std::string_view input) {
  const TransferConsole console{[](std::string_view) {}, [](std::string_view) {}, {}};
  while (!input.empty()) {
    const std::size_t end = std::min(input.find('\0'), input.size());
    const std::string_view piece = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    try {
      co_await handle_files_message(state, "p", nullptr, true, bytes, console);
    } catch (const Error& e) {
      require(receiver_text(e.message()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_page(input);
  asio::io_context io;
  TransferState state = new_transfer_state();
  asio::co_spawn(io, run_pages(state, input), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  (void)batch_status_text(state);
  return 0;
}
