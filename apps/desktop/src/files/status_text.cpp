// The one line that sums up a peer's transfer: batches first, then the single-file states.
#include "base/utf8_path.h"
#include "files/file_sender.h"
#include "files/file_transfer.h"
#include "files/files_routing.h"

namespace qb::files {
namespace {

// The file name for display, with characters that are not valid Unicode replaced.
std::string display_name(const std::filesystem::path& path) {
  try {
    return path_to_utf8(path.filename());
  } catch (const std::exception&) {
    const std::wstring wide = path.filename().wstring();
    std::string out;
    for (wchar_t c : wide) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
  }
}

}  // namespace

std::string batch_status_text(const TransferState& state, Clock::time_point now) {
  if (preparation_running(state)) return "파일 준비 중 · 목록과 파일 무결성 확인";
  if (auto line = batch_status_line(state.batch)) return *line;
  if (state.incoming_offer) {
    return "받을 파일  ·  " + state.incoming_offer->name + "  (" + std::to_string(state.incoming_offer->size) + "바이트)";
  }
  if (state.incoming_file) {
    const IncomingFile& file = *state.incoming_file;
    return "수신 " + transfer_progress_text(file.received, file.size, file.start_offset, file.start_time, now);
  }
  if (state.prepared_file) return display_name(state.prepared_file->path) + "  ·  상대방의 수락 대기";
  if (!state.send_progress) return state.status_text;
  const SendProgress& sent = *state.send_progress;
  const std::uint64_t done = state.progress ? state.progress->load() : 0;
  if (state.send_task && state.send_task.finished() && done < sent.size) return "파일 전송 중단";
  return "송신 " + transfer_progress_text(done, sent.size, sent.start_offset, sent.start_time, now);
}

}  // namespace qb::files
