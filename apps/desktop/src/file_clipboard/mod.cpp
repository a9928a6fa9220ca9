/*
 * Decides which clipboard messages reach the batch engine in files:: and where the files they
 * announce end up, with one TransferContext as the state shared by both sides. A paste by the
 * operator runs from run_file_chord through send_clip_target to the host, where
 * answer_clip_request stores the paste target and the batch's first page consumes it. A copy on
 * the host, asked for by clip-copy or found by run_copy_watch, takes send_clip_target without a
 * frame. The operator then gets virtual files, and accept_virtual_paste accepts the batch once
 * they are pasted. Until a lease is bound, clipboard requests and first pages are dropped.
 */
#include "file_clipboard/mod.h"

#include <utility>

#include "base/error.h"
#include "base/hex.h"
#include "base/json_message.h"
#include "base/random.h"
#include "files/batch_sender.h"
#include "files/files_routing.h"
#include "files/files_wire.h"
#include "rtc/peer_connection.h"

namespace qb::file_clipboard {
namespace {

std::string new_request_id() {
  const auto bytes = random_bytes_16();
  return to_hex(bytes);
}

// The result points into `m`, so it holds only while `m` lives unchanged. A non-object, a missing
// key and a value of another type all give null.
const std::string* string_member(const nlohmann::json& m, std::string_view key) {
  if (!m.is_object()) return nullptr;
  auto it = m.find(key);
  return it != m.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Every clip-* request and clipboard batch carries the current lease, byte for byte.
bool carries_lease(const files::TransferContext& context, const nlohmann::json& holder) {
  // The empty check matters before a lease is granted: without it a holder with "lease":"" would
  // equal the context's empty lease.
  const std::string* lease = string_member(holder, "lease");
  return lease != nullptr && !context.clip_lease.empty() && *lease == context.clip_lease;
}

// A start of 0 counts; 0.0, "0" and a missing start do not.
bool is_first_page(const nlohmann::json& m) {
  auto it = m.find("start");
  return it != m.end() && it->is_number_integer() && !it->is_number_float() && it->get<std::int64_t>() == 0;
}

// Returns a reference into `m`, or to a shared null value that outlives the call. string_member
// finds nothing in that null, so a batch without the member fails the lease check.
const nlohmann::json& clipboard_member(const nlohmann::json& m) {
  static const nlohmann::json none;
  auto it = m.find("clipboard");
  return it != m.end() && it->is_object() ? *it : none;
}

// forward_to_batch compares this before and after the engine runs to spot the one message that
// completes the offer.
bool has_offer_summary(const files::TransferState& state) {
  return state.batch.incoming_batch && state.batch.incoming_batch->offer_summary;
}

// A refused request or first page: the peer learns of it (batch-cancel for a batch id of 32
// characters, then clip-error; failed sends are ignored) and the notice shows the reason.
Task<> refuse(ClipboardSession& s, const ChannelHandle& channel, const nlohmann::json& m, const Error& failure) {
  const std::string* id = string_member(m, "id");
  try {
    if (id != nullptr && id->size() == 32) files::send_files_text(channel, files::batch_message_text("batch-cancel", *id));
  } catch (const Error&) {
  }
  // A separate try, so that a failed batch-cancel does not keep the clip-error from being sent.
  try {
    files::send_files_text(channel, kClipError);
  } catch (const Error&) {
  }
  s.notice = failure.message();
  co_return;
}

// Operator: a clip-access from one of its hosts rebinds the context when the lease changes.
void apply_clip_access(ClipboardSession& s, const std::string& peer_id, const nlohmann::json& m) {
  files::TransferContext& context = s.context;
  const std::string* lease = string_member(m, "lease");
  // The same lease from the same peer changes nothing, so a repeated grant does not reset a
  // transfer under way.
  if (context.peer_id == peer_id && lease != nullptr && *lease == context.clip_lease && !lease->empty()) return;
  // Unbinding comes before the lease is checked: a withdrawal (null lease) or a malformed lease
  // ends here with no peer bound.
  files::reset_transfer_context_for_peer(context, std::nullopt);
  if (lease == nullptr || !files::is_hex32(*lease)) return;
  files::reset_transfer_context_for_peer(context, peer_id);
  context.clip_lease = *lease;
}

// Host: a clipboard batch's first page names the paste target the preceding clip-target stored.
std::filesystem::path take_paste_folder(ClipboardSession& s, const nlohmann::json& member) {
  // Moved out before the checks, so a target serves one first page, even one that is then refused.
  std::shared_ptr<files::PasteTarget> target = std::move(s.context.paste_target);
  s.context.paste_target.reset();
  if (!target) throw Error("붙여넣을 탐색기 위치가 만료되었습니다.");
  const std::string* named = string_member(member, "target");
  // An age equal to the lifetime is already too old: 119 s passes, 120 s is refused.
  if (named == nullptr || *named != target->target || s.now() - target->created >= kPasteTargetLifetime) {
    throw Error("붙여넣을 폴더를 다시 선택하세요.");
  }
  return target->folder;
}

// Host: clip-copy and clip-target, after their lease check.
Task<> answer_clip_request(ClipboardSession& s, const std::string& peer_id, const ChannelHandle& channel,
                           const std::string& type, const nlohmann::json& m) {
  const bool copy = type == "clip-copy";
  // Dropped before the new request is checked: if that request fails, no earlier folder is left
  // for the next batch to land in.
  if (!copy) s.context.paste_target.reset();
  const auto frame = message_count(m, "frame");
  // 4294967295 is the highest frame accepted; 4294967296 is refused before frame_in_range is
  // asked.
  if (!frame || *frame > 0xFFFFFFFFu || !s.frame_in_range(peer_id, m)) {
    throw Error("원격 화면이 변경되었습니다. 다시 시도하세요.");
  }
  const std::optional<WindowRef> explorer = s.desktop.foreground_explorer_state();
  if (!explorer) throw Error("고객 PC에서 탐색기 폴더를 먼저 여세요.");
  if (copy) {
    PathList selected = co_await s.desktop.find_paste_explorer_window(*explorer, true);
    co_await send_clip_target(s.context, channel, std::move(selected), std::nullopt, s.console);
    co_return;
  }
  // Points into `m`, which the awaiting caller keeps in its own frame, so it stays valid across
  // the co_await below.
  const std::string* target = string_member(m, "target");
  if (target == nullptr || !files::is_hex32(*target)) throw Error("붙여넣기 요청 ID 오류");
  PathList folder = co_await s.desktop.find_paste_explorer_window(*explorer, false);
  if (folder.empty()) throw Error("저장할 폴더가 없습니다.");
  // Stored only after the folder lookup has succeeded, so the lifetime counts from here and not
  // from the arrival of the request.
  s.context.paste_target = std::make_shared<files::PasteTarget>(files::PasteTarget{*target, folder.back(), s.now()});
}

// Both sides, the first page of a clipboard batch (lease already checked).
Task<> accept_first_page(ClipboardSession& s, const ChannelHandle& channel, const nlohmann::json& m) {
  const nlohmann::json& member = clipboard_member(m);
  std::optional<std::filesystem::path> folder;
  if (s.is_host) {
    folder = take_paste_folder(s, member);
  } else {
    // A batch answering a copy carries a null frame, as send_clip_target writes it when called
    // without one. A real frame marks an operator's paste, which only a host can take.
    auto frame = member.find("frame");
    const bool framed = member.is_object() && frame != member.end() && !frame->is_null();
    if (framed || !s.desktop.foreground_is_own_input_window()) throw Error("현재 선택한 상담 창에서 파일을 복사하세요.");
  }
  const std::string* id = string_member(m, "id");
  if (id == nullptr || !files::is_hex32(*id)) throw Error("잘못된 묶음 ID입니다.");
  // Without a folder this side is the operator, whose own paste may still be going.
  if (!folder && s.context.paste_sent && files::transfer_busy(s.context.transfer)) {
    throw Error("파일 붙여넣기가 진행 중입니다.");
  }
  // The batch id and folder are set after the state is renewed, so they belong to the new batch.
  // The folder later decides the route in forward_to_batch: present on the host, absent on the
  // operator.
  co_await ensure_no_paste_running(s.context, channel);
  s.context.clip_batch_id = *id;
  s.context.paste_folder = std::move(folder);
}

// Whether a batch-protocol text goes on to the batch engine; a cancel of the clipboard batch ends
// it here.
bool forwarded_batch_text(files::TransferContext& context, const std::string& type, const nlohmann::json& m) {
  // Once a first page was accepted, a batch-list must carry that batch's id; before that, only one
  // without an id passes. A batch-cancel with a different id still goes to the engine, as do the
  // remaining batch-* texts whatever their id.
  if (!type.starts_with("batch-") || type == "batch-cap") return false;
  const std::string* id = string_member(m, "id");
  const bool expected = context.clip_batch_id ? (id != nullptr && *id == *context.clip_batch_id) : id == nullptr;
  if (type == "batch-list") return context.clip_batch_id ? expected : id == nullptr;
  if (type == "batch-cancel" && expected) {
    files::abort_transfer_state(context);
    return false;
  }
  return true;
}

// The batch engine, then what the last manifest page starts: the folder acceptance on the host,
// the virtual files on the operator.
Task<> forward_to_batch(ClipboardSession& s, const std::string& peer_id, const ChannelHandle& channel, bool is_text,
                        std::span<const std::uint8_t> message) {
  files::TransferContext& context = s.context;
  // Taken before the engine runs: if the summary was already there, this message did not complete
  // the offer, and acceptance must not start a second time.
  const bool had_summary = has_offer_summary(context.transfer);
  co_await files::handle_files_message(context.transfer, peer_id, channel, is_text, message, s.console);
  if (had_summary || !has_offer_summary(context.transfer)) co_return;
  const files::IncomingBatch& batch = *context.transfer.batch.incoming_batch;
  if (context.paste_folder) {
    Task<> accepted = files::accept_incoming_batch(context.transfer, *context.paste_folder, batch.offer_summary, channel);
    co_await std::move(accepted);
    co_return;
  }
  // A copy, since the incoming batch keeps its own entries for the transfer that follows.
  files::BatchManifest entries = batch.entries;
  Task<std::shared_ptr<files::VirtualFileSource>> starting =
      s.desktop.start_virtual_files(std::move(entries), s.post_paste_request);
  std::shared_ptr<files::VirtualFileSource> source = co_await std::move(starting);
  // The earlier source is closed only once the new one has started; if starting throws, the
  // context keeps the earlier one.
  if (context.virtual_source) context.virtual_source->mark_virtual_source_closed();
  context.virtual_source = std::move(source);
}

}  // namespace

bool offers_file_clipboard(const nlohmann::json& message) {
  if (!message.is_object() || message_text(message, "type") != "batch-cap") return false;
  auto it = message.find("fileClipboard");
  return it != message.end() && it->is_number_integer() && it->get<std::int64_t>() == 1;
}

// An expired event locks to null, which would equal an empty stored channel; the null check rules
// that match out.
bool same_arc_as_weak(const ChannelHandle& stored, const std::weak_ptr<rtc::DataChannel>& event) {
  return stored != nullptr && event.lock() == stored;
}

// A failed cancel leaves by exception before the state is renewed, unlike in
// cancel_file_clipboard, so the caller does not start a new batch over it.
Task<> ensure_no_paste_running(files::TransferContext& context, const ChannelHandle& channel) {
  if (files::transfer_or_paste_busy(context.transfer)) throw Error("파일 붙여넣기가 진행 중입니다.");
  if (files::transfer_busy(context.transfer)) co_await files::cancel_file_transfer(context.transfer, channel);
  files::abort_transfer_state(context);
}

Task<> cancel_file_clipboard(files::TransferContext& context, const ChannelHandle& channel) {
  if (files::transfer_busy(context.transfer)) {
    try {
      co_await files::cancel_file_transfer(context.transfer, channel);
    } catch (const Error&) {
      // The state is renewed below all the same.
    }
  }
  files::abort_transfer_state(context);
}

// With frame 7, a clip-target with frame 7 and a fresh id goes out first, and the batch repeats
// both; the host matches that id against its stored target. Without a frame no clip-target is
// sent, and the batch carries null for both.
Task<> send_clip_target(files::TransferContext& context, const ChannelHandle& channel, PathList paths,
                        std::optional<std::uint64_t> frame, const files::TransferConsole& console) {
  co_await ensure_no_paste_running(context, channel);
  std::optional<std::string> target;
  if (frame) {
    target = new_request_id();
    const nlohmann::json request{{"frame", *frame}, {"lease", context.clip_lease}, {"target", *target}, {"type", "clip-target"}};
    files::send_files_text(channel, request.dump());
  }
  // Set after ensure_no_paste_running has renewed the state. accept_first_page reads it to keep an
  // incoming batch from displacing the operator's own paste.
  context.paste_sent = frame.has_value();
  nlohmann::json member{{"frame", frame ? nlohmann::json(*frame) : nlohmann::json()},
                        {"lease", context.clip_lease},
                        {"target", target ? nlohmann::json(*target) : nlohmann::json()}};
  // A clipboard channel exists only towards a peer whose batch-cap offered the file clipboard,
  // and batch-cap never travels on it: the context's fresh state would refuse the batch.
  context.transfer.batch_capable = true;
  files::start_outgoing_transfer(context.transfer, std::move(paths), std::move(member), console);
}

Task<> run_file_clipboard_paste(ClipboardSession& s, const std::string& peer_id, bool is_text,
                                std::span<const std::uint8_t> message) {
  // Runs first so that the checks below see the current lease holder; the permission and the
  // channel are looked up after it for the same reason.
  co_await s.send_clip_access();
  if (!s.allowed(peer_id)) co_return;
  const ChannelHandle channel = s.channel_of(peer_id);
  if (!channel) co_return;
  nlohmann::json m;
  std::string type;
  if (is_text) {
    m = nlohmann::json::parse(message.begin(), message.end(), nullptr, false);
    // Thrown outside the try below, so the peer gets no clip-error for unreadable text.
    if (m.is_discarded()) throw Error("파일 클립보드 메시지를 읽을 수 없습니다.");
    type = message_text(m, "type");
  }
  // Handled before the bound-peer and pause checks, because this message is what creates the
  // binding.
  if (!s.is_host && type == "clip-access") {
    if (s.is_session_peer(peer_id)) apply_clip_access(s, peer_id, m);
    co_return;
  }
  files::TransferContext& context = s.context;
  if (context.peer_id != peer_id || s.paused) co_return;

  // The steps whose failure the peer hears of.
  std::optional<Error> refused;
  bool forward = true;
  try {
    if (type == "clip-hello") {
      forward = false;
      if (s.is_host && !context.clip_lease.empty()) {
        const nlohmann::json grant{{"lease", context.clip_lease}, {"type", "clip-access"}};
        files::send_files_text(channel, grant.dump());
      }
    } else if (type == "clip-error") {
      forward = false;
      s.notice = "상대 PC의 활성 탐색기 폴더 또는 선택 항목을 확인하세요.";
    } else if (type == "batch-list" && is_first_page(m)) {
      // A wrong lease is dropped without an answer, whereas a failure after this check is reported
      // to the peer.
      if (!carries_lease(context, clipboard_member(m))) co_return;
      co_await accept_first_page(s, channel, m);
    } else if (type == "clip-copy" || type == "clip-target") {
      forward = false;
      if (!carries_lease(context, m)) co_return;
      if (!s.is_host) throw Error("현재 선택한 상담 창에서 파일을 복사하세요.");
      co_await answer_clip_request(s, peer_id, channel, type, m);
    }
  } catch (const Error& e) {
    refused = e;
  }
  if (refused) {
    co_await refuse(s, channel, m, *refused);
    throw *refused;
  }
  if (!forward) co_return;
  // Binary messages skip the text filter and go straight to the engine.
  if (!is_text || forwarded_batch_text(context, type, m)) {
    co_await forward_to_batch(s, peer_id, channel, is_text, message);
  }
  // Comes after the engine, so the idle flag reflects this message, and the source may be one that
  // forward_to_batch has just stored.
  if (context.virtual_source) {
    context.virtual_source->touch_virtual_source(!files::transfer_busy(context.transfer), is_text);
  }
}

// The stored sequence number marks a clipboard state as dealt with. Clipboard content not from the
// Explorer in front is marked and not looked at again; a busy transfer or a failed read leaves the
// mark alone, so a later tick retries.
Task<> run_copy_watch(ClipboardSession& s, const ChannelHandle& channel, WindowRef main_window) {
  files::TransferContext& context = s.context;
  const std::uint32_t sequence = s.desktop.clipboard_sequence();
  if (sequence == context.copy_watch_seq) co_return;
  // Looked at again on a later tick, once the running paste is over.
  if (files::transfer_or_paste_busy(context.transfer)) co_return;
  const std::optional<WindowRef> explorer = s.desktop.foreground_explorer_state();
  if (!explorer || !s.desktop.clipboard_owned_by_window_process(explorer)) {
    context.copy_watch_seq = sequence;
    co_return;
  }
  std::optional<PathList> paths;
  try {
    paths = s.desktop.read_clipboard_file_list(main_window);
  } catch (const Error&) {
    co_return;  // read again on the next tick
  }
  // Marked before sending, so a send that throws is not repeated each tick for the same copy.
  context.copy_watch_seq = sequence;
  if (paths) co_await send_clip_target(context, channel, std::move(*paths), std::nullopt, s.console);
}

Task<> accept_virtual_paste(ClipboardSession& s, const ChannelHandle& channel, std::uint64_t paste_id) {
  files::TransferContext& context = s.context;
  // A request from a source that has since been replaced carries another id and is ignored.
  if (!context.virtual_source || context.virtual_source->paste_id() != paste_id) co_return;
  if (s.paused || !s.desktop.viewer_is_active_context()) {
    if (channel) co_await cancel_file_clipboard(context, channel);
    co_return;
  }
  if (!channel) co_return;
  // Held locally because the context's source may be replaced while this coroutine is suspended.
  const std::shared_ptr<files::VirtualFileSource> source = context.virtual_source;
  if (!has_offer_summary(context.transfer)) throw Error("파일 복사 요청이 만료되었습니다.");
  const files::IncomingBatch& batch = *context.transfer.batch.incoming_batch;
  Task<> accepted = files::accept_incoming_batch(context.transfer, source->staging_folder(), batch.offer_summary, channel);
  co_await std::move(accepted);
}

void touch_after_preparation(files::TransferContext& context) {
  if (context.virtual_source) {
    context.virtual_source->touch_virtual_source(!files::transfer_busy(context.transfer), true);
  }
}

std::string file_clipboard_status_text(const files::TransferContext& context, Clock::time_point now) {
  const files::BatchState& batch = context.transfer.batch;
  if (context.virtual_source && has_offer_summary(context.transfer)) return "파일 복사됨 · 내 탐색기에서 붙여넣으세요.";
  // An absent batch counts as settled. The waiting text appears while an outgoing batch awaits
  // acceptance or an incoming one has no destination; otherwise the engine's own text is used.
  const bool outgoing_settled = !batch.outgoing_batch || batch.outgoing_batch->phase != files::BatchPhase::WaitingForAccept;
  const bool incoming_settled = !batch.incoming_batch || batch.incoming_batch->destination.has_value();
  if (outgoing_settled && incoming_settled) return files::batch_status_text(context.transfer, now);
  return "파일 클립보드 · 붙여넣기 대기";
}

Task<ChordStep> run_file_chord(ClipboardSession& s, const nlohmann::json& message, const std::string& key,
                               bool holds_control, WindowRef clipboard_window) {
  std::optional<PathList> paths;
  if (key == "V") {
    try {
      paths = s.desktop.read_clipboard_file_list(clipboard_window);
    } catch (const Error& e) {
      s.notice = e.message();
      co_return ChordStep::dropped;
    }
  }
  // Passes on C with control held, V without files on the clipboard, and other keys. From here on,
  // `paths` being set means a paste and unset means a copy.
  if (!(key == "C" && !holds_control) && !paths) co_return ChordStep::forward;
  files::TransferContext& context = s.context;
  const ChannelHandle channel = context.peer_id ? s.channel_of(*context.peer_id) : nullptr;
  if (!channel) {
    // Without a channel a copy can still go to the host as plain input, but a paste of local files
    // is refused with a notice.
    if (!paths) co_return ChordStep::forward;
    s.notice = "이 참가자는 파일 클립보드를 사용할 수 없습니다. 양쪽 앱과 세션 상태를 확인하세요.";
    co_return ChordStep::dropped;
  }
  const auto frame = message_count(message, "frame");
  if (!frame) {
    s.notice = "원격 화면을 다시 확인하세요.";
    co_return ChordStep::dropped;
  }
  try {
    if (!paths) {
      const nlohmann::json copy{{"frame", *frame}, {"lease", context.clip_lease}, {"type", "clip-copy"}};
      files::send_files_text(channel, copy.dump());
    } else {
      co_await send_clip_target(context, channel, std::move(*paths), *frame, s.console);
    }
  } catch (const Error& e) {
    // A failed send still ends as handled: the notice tells the reason, and the chord does not
    // reach the host as input.
    s.notice = e.message();
  }
  co_return ChordStep::handled;
}

}  // namespace qb::file_clipboard
