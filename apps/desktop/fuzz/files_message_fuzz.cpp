// libFuzzer target for the readers of files-v1 and the single-file engine behind them, in the
// fuzz tree (clang). Checks, for any input:
// - a text message either reads or fails with one of the engine's own texts;
// - what the offer readers return keeps their promises (size at most 256 MiB, a name of valid
//   UTF-8 with at most 128 characters and no control characters, a digest of 64 lower-case hex
//   digits), and an offer built from them reads back the same;
// - a run of messages (split at NUL bytes, a leading 'B' marks a binary one) through the engine,
//   with no channel to answer on, fails only with the engine's texts and leaves a state whose
//   status line can be built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "base/error.h"
#include "base/wide_string.h"
#include "files/file_transfer.h"
#include "files/files_protocol.h"

namespace {

using namespace qb;
using namespace qb::files;

const std::set<std::string>& engine_texts() {
  static const std::set<std::string> texts = {
      "파일 메시지가 너무 큽니다.", "파일 메시지를 읽을 수 없습니다.", "파일 크기 오류", "파일 해시 오류",
      "전송 크기 오류",           "이어받기 위치 오류",             "파일 채널 연결 중",
  };
  return texts;
}

void require(bool ok) {
  if (!ok) std::abort();
}

void check_readers(std::string_view text) {
  FilesText m;
  try {
    m = read_files_text(text);
  } catch (const Error& e) {
    require(engine_texts().contains(e.message()));
    return;
  }
  if (!m.value.is_object()) return;
  try {
    const std::uint64_t size = read_offer_size(m.value);
    require(size <= kMaxOfferSize);
    const std::string name = clean_offer_name(m.value);
    require(is_valid_utf8(name) && count_scalars(name) <= kMaxOfferName);
    for (unsigned char c : name) require(c >= 0x20 && c != 0x7F);
    const std::optional<std::string> digest = read_offer_digest(m.value);
    if (digest) {
      require(digest->size() == 64);
      for (char c : *digest) require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
      const FilesText again = read_files_text(offer_message(name, size, *digest));
      require(again.type == "offer" && read_offer_size(again.value) == size && clean_offer_name(again.value) == name &&
              read_offer_digest(again.value) == digest);
    }
  } catch (const Error& e) {
    require(engine_texts().contains(e.message()));
  }
  (void)read_accept_offset(m.value);
}

asio::awaitable<void> run_messages(TransferState& state, std::string_view input) {
  const TransferConsole console;
  while (!input.empty()) {
    const std::size_t end = std::min(input.find('\0'), input.size());
    std::string_view piece = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
    const bool binary = !piece.empty() && piece.front() == 'B';
    if (binary) piece.remove_prefix(1);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    try {
      co_await handle_files_message(state, "p", nullptr, !binary, bytes, console);
    } catch (const Error& e) {
      // Batch pages are read strictly and checked as a manifest (batch_page_fuzz holds those
      // texts to account); every other message fails only with the engine's own texts.
      require(engine_texts().contains(e.message()) || piece.find("batch-list") != std::string_view::npos);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_readers(input);
  asio::io_context io;
  TransferState state = new_transfer_state();
  asio::co_spawn(io, run_messages(state, input), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  (void)batch_status_text(state);
  return 0;
}
