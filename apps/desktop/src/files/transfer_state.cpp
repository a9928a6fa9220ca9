/*
 * Builds, replaces and tears down one side's transfer state, tells whether it is busy, and moves
 * the deadlines that pace sending. Teardown runs through drop_transfer_part, which leaves the
 * shared cells null, so a dropped state must be replaced by new_transfer_state before it can pace
 * another transfer. Code elsewhere that holds a cell keeps it alive after the state lets go; the
 * window and pacer cells carry their own mutex for that sharing.
 */
#include "files/transfer_state.h"

#include <utility>

#include "base/wide_string.h"
#include "files/files_routing.h"

namespace qb::files {
namespace {

using namespace std::chrono_literals;

// A transfer moves data (or waits to): the pacing cells only matter then.
bool transfer_running(const TransferState& state) {
  // The handle alone counts here, finished or not, whereas send_task_running also asks whether the
  // task has ended.
  return static_cast<bool>(state.send_task) || batch_present(state.batch);
}

// Length is counted in bytes and the copy keeps its letter case; lowercase_hex64 does the folding.
std::optional<std::string> hex_of_length(std::string_view text, std::size_t length) {
  if (text.size() != length) return std::nullopt;
  for (char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return std::nullopt;
  }
  return std::string(text);
}

}  // namespace

TransferState::TransferState()
    : input_window(std::make_shared<InputWindow>()),
      paused(std::make_shared<std::atomic<bool>>(false)),
      pacer(std::make_shared<TransferPacer>()),
      progress(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

TransferState::TransferState(TransferState&&) noexcept = default;

TransferState& TransferState::operator=(TransferState&& other) noexcept {
  // Without this test, self-assignment would tear the state down before moving from it.
  if (this != &other) {
    drop_transfer_part(*this);
    batch = std::move(other.batch);
    status_text = std::move(other.status_text);
    prepared_file = std::move(other.prepared_file);
    incoming_file = std::move(other.incoming_file);
    send_progress = std::move(other.send_progress);
    input_window = std::move(other.input_window);
    paused = std::move(other.paused);
    pacer = std::move(other.pacer);
    progress = std::move(other.progress);
    // The Job left in `other` has a null cancel flag after the move, so destroying it does not
    // cancel the job taken over here.
    prepare_job = std::move(other.prepare_job);
    // Leaves a default handle in `other`, whose destructor runs drop_transfer_part and would abort
    // a handle still set there.
    send_task = std::exchange(other.send_task, TaskHandle());
    incoming_offer = std::move(other.incoming_offer);
    batch_capable = other.batch_capable;
  }
  return *this;
}

TransferState::~TransferState() { drop_transfer_part(*this); }

TransferState new_transfer_state() { return TransferState(); }

void drop_transfer_part(TransferState& state) {
  // Abort comes first, while the handle still refers to the task.
  if (state.send_task) state.send_task.abort();
  state.send_task = TaskHandle();
  // Destroying the Job raises its cancel flag; the running job shares ownership of flag and slot,
  // so it can still write its result.
  state.prepare_job.reset();
  state.input_window.reset();
  state.pacer.reset();
  state.paused.reset();
  state.batch = BatchState();
  state.prepared_file.reset();
  state.incoming_offer.reset();
  state.status_text.clear();
  state.incoming_file.reset();
  state.send_progress.reset();
  state.progress.reset();
  state.batch_capable = false;
}

TransferContext::TransferContext() = default;
TransferContext::TransferContext(TransferContext&&) noexcept = default;
TransferContext& TransferContext::operator=(TransferContext&&) noexcept = default;
TransferContext::~TransferContext() { drop_transfer_state(*this); }

void drop_transfer_state(TransferContext& context) {
  // Releasing the pointer only drops this reference; other holders learn of the end through this
  // call.
  if (context.virtual_source) context.virtual_source->mark_virtual_source_closed();
  context.peer_id.reset();
  context.clip_lease.clear();
  context.paste_target.reset();
  drop_transfer_part(context.transfer);
  context.paste_folder.reset();
  context.clip_batch_id.reset();
  context.virtual_source.reset();
}

void reset_transfer_context_for_peer(TransferContext& context, const std::optional<std::string>& peer) {
  // Two absent peers compare equal too, so a context without a peer is left alone when none is
  // given.
  if (context.peer_id == peer) return;
  drop_transfer_state(context);
  // The drop above left the cells null; this assignment brings new ones.
  context.transfer = new_transfer_state();
  context.peer_id = peer;
  context.paste_sent = false;
  context.copy_watch_seq = clipboard_sequence_number();
}

void abort_transfer_state(TransferContext& context) {
  // The move empties the member first, so the context no longer refers to the source while it is
  // being closed.
  if (auto source = std::move(context.virtual_source)) source->mark_virtual_source_closed();
  // The move assignment aborts the old send task and cancels the old job before taking the fresh
  // members.
  context.transfer = new_transfer_state();
  context.clip_batch_id.reset();
  context.paste_folder.reset();
  context.paste_sent = false;
}

bool send_task_running(const TransferState& state) { return state.send_task && !state.send_task.finished(); }

bool preparation_running(const TransferState& state) {
  return state.prepare_job.has_value() || batch_item_job_present(state.batch);
}

// Offers and files count by mere presence, but a send task only until it has finished.
bool transfer_busy(const TransferState& state) {
  return state.prepare_job || batch_present(state.batch) || state.incoming_offer || state.incoming_file ||
         state.prepared_file || send_task_running(state);
}

// With something pending, batch_moves_data decides; if it gives no answer, the pending work counts
// as busy.
bool transfer_or_paste_busy(const TransferState& state) {
  const bool pending = state.prepare_job || batch_present(state.batch) || state.incoming_offer ||
                       state.incoming_file || state.prepared_file;
  if (!pending) return send_task_running(state);
  // A batch list waiting for the peer, or an incoming batch without its folder, moves no data.
  return batch_moves_data(state.batch).value_or(true);
}

void extend_input_window(TransferState& state, Clock::duration d, Clock::time_point now) {
  // The cell is null once drop_transfer_part has run, so it is tested before use.
  if (!transfer_running(state) || !state.input_window) return;
  InputWindow& window = *state.input_window;
  std::lock_guard lock(window.mutex);
  const auto deadline = now + d;
  // With a deadline 500 ms ahead, d = 200 ms changes nothing and d = 700 ms moves it to 700 ms
  // ahead.
  if (!window.deadline || *window.deadline < deadline) window.deadline = deadline;
}

void extend_pacer(TransferState& state, Clock::duration d, Clock::time_point now) {
  if (!transfer_running(state) || !state.pacer) return;
  TransferPacer& pacer = *state.pacer;
  std::lock_guard lock(pacer.mutex);
  const auto until = now + d;
  if (!pacer.until || *pacer.until < until) pacer.until = until;
}

void pacer_hold(TransferPacer& pacer, bool hold_too, Clock::time_point now) {
  std::lock_guard lock(pacer.mutex);
  // Assigned outright, without extend_pacer's comparison. A frame at t with `hold_too` sets both
  // to t + 700 ms; one at t + 100 ms without it moves `until` to t + 800 ms and leaves `hold` at t
  // + 700 ms.
  pacer.until = now + 700ms;
  if (hold_too) pacer.hold = pacer.until;
}

bool input_window_open(const InputWindow& window, Clock::time_point now) {
  std::lock_guard lock(window.mutex);
  // The window is already closed at the exact deadline, and closed when none was ever set.
  return window.deadline && now < *window.deadline;
}

std::optional<std::string> is_hex64(std::string_view text) { return hex_of_length(text, 64); }
std::optional<std::string> is_hex32(std::string_view text) { return hex_of_length(text, 32); }

// Folds A to Z only, independent of the locale; length and digits are not checked here.
std::optional<std::string> lowercase_hex64(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string lower = *text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Absent bytes and invalid UTF-8 both give nullopt, so a caller cannot tell them apart.
std::optional<std::string> utf8_str_of_bytes(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace qb::files
