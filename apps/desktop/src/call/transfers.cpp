// The session's side of file transfer: files-v1 traffic, the window's file requests, the file
// commands, the preparation source of the live loop and the transfer line of each row.
#include "base/error.h"
#include "base/utf8_path.h"
#include "call/file_clipboard_session.h"
#include "call/session_internal.h"
#include "files/file_dialogs.h"
#include "files/file_transfer.h"
#include "files/files_routing.h"

namespace qb::call {
files::TransferConsole console_of(const Session& s) {
  return files::TransferConsole{console_writer(s, false), console_writer(s, true), s.wake_file_preparation};
}

namespace {

// A file step that failed in the middle of a transfer: reported, then the transfer is cancelled
// as the user's cancel would.
Task<> cancel_after_failure(Session& s, const std::string& id) {
  // Looked up again by id, because the caller has awaited since its own lookup and the participant
  // may have left.
  Participant* peer = find_participant(s, id);
  if (peer == nullptr || !peer->link || !peer->link->files_channel) co_return;
  try {
    co_await files::cancel_file_transfer(peer->transfer, peer->link->files_channel);
  } catch (const Error&) {
    // The peer's channel is gone; the state was renewed all the same.
  }
}

// The path a dialog chose, run on a blocking thread so the session's other tasks go on.
Task<std::optional<std::filesystem::path>> dialog_path(bool receive, bool batch_folder) {
  // A batch always gets the folder picker, whatever `receive` says; otherwise `receive` is passed
  // on to the file dialog.
  if (batch_folder) {
    auto folder = [] { return files::pick_folder(nullptr, "묶음을 저장할 폴더 선택"); };
    co_return co_await run_blocking(std::move(folder));
  }
  // Named: GCC 12 mishandles a capturing lambda built inside the co_await expression.
  auto file = [receive] { return files::choose_transfer_file(receive); };
  co_return co_await run_blocking(std::move(file));
}

// Removes every quote at both ends and keeps those inside: "C:\a b.txt" in quotes becomes C:\a
// b.txt. Text made only of quotes becomes empty, which run_file_command treats as no path given,
// so send and receive then open a dialog.
std::string strip_quotes(std::string text) {
  const auto first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

}  // namespace

// Copies the session's pause state into the flag of each transfer, the clipboard's included. A
// transfer without a flag is skipped, so this has to run again once it has one;
// route_files_message does so on every message.
void mirror_pause(Session& s) {
  for (auto& [id, peer] : s.participants) {
    if (peer.transfer.paused) peer.transfer.paused->store(s.paused);
  }
  if (s.file_clipboard.transfer.paused) s.file_clipboard.transfer.paused->store(s.paused);
}

Task<> route_files_message(Session& s, event::ChannelMessage e) {
  mirror_pause(s);
  Participant* peer = find_participant(s, e.peer_id);
  if (peer == nullptr || !peer->link || !peer->link->files_channel) co_return;
  const ChannelHandle channel = peer->link->files_channel;
  // A handler cannot contain co_await, so the error is kept here and the cancelling happens after
  // the try block.
  std::optional<Error> failure;
  const files::TransferConsole console = console_of(s);
  try {
    co_await files::handle_files_message(peer->transfer, e.peer_id, channel, e.is_text, *e.bytes, console);
  } catch (const Error& error) {
    failure = error;
  }
  if (!failure) co_return;
  print_error(s, "파일: " + failure->message());
  s.status = "파일 전송 오류 · " + failure->message();
  co_await cancel_after_failure(s, e.peer_id);
}

// Refusals are thrown to the caller, unlike in route_files_message, which reports errors itself
// and cancels the transfer.
Task<> carry_out_file_request(Session& s, event::FileRequest e) {
  if (s.paused) throw Error("일시정지 중에는 전송할 수 없습니다.");
  Participant* peer = find_participant(s, e.peer_id);
  if (peer == nullptr) throw Error("상대방의 연결이 종료되었습니다.");
  if (!peer->link || !peer->link->files_channel) throw Error("파일 채널이 닫혔습니다.");
  files::TransferState& transfer = peer->transfer;
  if (auto* send = std::get_if<event::SendFiles>(&e.request)) {
    files::start_outgoing_transfer(transfer, std::move(send->paths), std::nullopt, console_of(s));
  } else if (auto* receive = std::get_if<event::ReceiveOffer>(&e.request)) {
    // The request must name the offer that is waiting now. If another offer replaced it after the
    // user was asked, the answer would otherwise apply to a file the user never saw.
    if (!receive->offer || receive->offer != transfer.incoming_offer) {
      throw Error("파일 요청이 변경되었습니다. 다시 확인해 주세요.");
    }
    files::receive_offered_file(transfer, receive->destination, console_of(s));
  } else {
    auto& accept = std::get<event::AcceptBatch>(e.request);
    Task<> accepted = files::accept_incoming_batch(transfer, accept.folder, accept.summary, peer->link->files_channel);
    co_await std::move(accepted);
  }
}

// `word` selects the action, and one that is not send, receive or retry ends in the cancel branch.
// While paused only "cancel" itself is let through.
Task<> run_file_command(Session& s, const std::string& word, const std::string& id, const std::string& rest) {
  if (s.paused && word != "cancel") throw Error("일시정지 중에는 전송할 수 없습니다.");
  // Also guards the unchecked dereference of find_participant just below.
  if (find_link(s, id) == nullptr) throw Error("상대 ID 앞부분을 입력하세요. list 명령으로 확인할 수 있습니다.");
  std::filesystem::path path = path_from_utf8(strip_quotes(rest));
  const bool dialog_word = word == "send" || word == "receive";
  // Taken before the dialog opens: this one summary decides between folder and file picker and is
  // later handed to accept_incoming_batch, so the acceptance refers to the batch the user was
  // choosing for.
  std::shared_ptr<const files::BatchOfferSummary> batch_offer =
      files::batch_offer_summary(find_participant(s, id)->transfer.batch);
  if (dialog_word && path.empty()) {
    // On the host, control is revoked before the dialog opens, not after a path is chosen.
    if (s.is_host) revoke_control(s);
    const bool batch_folder = word == "receive" && batch_offer != nullptr;
    std::optional<std::filesystem::path> chosen = co_await dialog_path(word == "receive", batch_folder);
    // A dismissed dialog ends the command quietly, with no error and no change to the transfer.
    if (!chosen) co_return;
    path = std::move(*chosen);
  }
  // The dialog may have taken long: the peer can be gone meanwhile.
  Participant* peer = find_participant(s, id);
  if (peer == nullptr || !peer->link) throw Error("상대 ID 앞부분을 입력하세요. list 명령으로 확인할 수 있습니다.");
  if (!peer->link->files_channel) throw Error("파일 채널 연결 중");
  const ChannelHandle channel = peer->link->files_channel;
  files::TransferState& transfer = peer->transfer;
  if (word == "send") {
    files::start_outgoing_transfer(transfer, {std::move(path)}, std::nullopt, console_of(s));
  } else if (word == "receive") {
    if (batch_offer) {
      Task<> accepted = files::accept_incoming_batch(transfer, path, std::move(batch_offer), channel);
      co_await std::move(accepted);
    } else {
      files::receive_offered_file(transfer, path, console_of(s));
    }
  } else if (word == "retry") {
    // Retry and cancel ignore `path`; only send and receive use it.
    co_await files::retry_failed_items(transfer, channel);
  } else if (!co_await cancel_clipboard_paste(s, id)) {
    // Reached only when cancel_clipboard_paste returned false; a true result ends the command and
    // leaves the peer's file transfer running.
    co_await files::cancel_file_transfer(transfer, channel);
  }
}

// Handles the peers whose preparation is running one after another, then the clipboard's. A peer's
// failure becomes status text and cancels that transfer alone, so the remaining peers and the
// clipboard still get their turn.
Task<> await_file_preparation(Session& s) {
  if (s.paused) co_return;
  // Ids are collected first because participants may come or go during the awaits below, which
  // would invalidate an iterator or pointer into the map.
  std::vector<std::string> pending;
  for (const auto& [id, peer] : s.participants) {
    if (files::preparation_running(peer.transfer) && peer.link && peer.link->files_channel) pending.push_back(id);
  }
  for (const std::string& id : pending) {
    Participant* peer = find_participant(s, id);
    // An earlier await in this loop may have outlasted this peer or its channel.
    if (peer == nullptr || !peer->link || !peer->link->files_channel) continue;
    std::optional<Error> failure;
    try {
      co_await files::await_transfer_preparation(peer->transfer, peer->link->files_channel);
    } catch (const Error& error) {
      failure = error;
    }
    if (!failure) continue;
    s.status = "파일 준비 실패 · " + failure->message();
    co_await cancel_after_failure(s, id);
  }
  co_await await_clipboard_preparation(s);
}

}  // namespace qb::call
