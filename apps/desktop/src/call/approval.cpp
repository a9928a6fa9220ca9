#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "base/error.h"
#include "call/messages.h"
#include "call/session_internal.h"

namespace qb::call {

void answer_join_request(Session& s, const std::string& id, bool yes) {
  Participant* peer = find_participant(s, id);
  if (peer == nullptr) return;
  peer->request_deadline.reset();
  if (!peer->request_name) return;  // no longer pending
  std::string name = *std::exchange(peer->request_name, std::nullopt);
  const std::size_t approved = approved_count(s);
  if (yes && approved < 3) {
    if (approved == 0 && s.window_session && !s.fixture && !s.console_host && !s.remote_console &&
        !s.control_holder) {
      s.control_candidate = id;
    }
    if (!peer->approved_name) peer->approved_name = std::move(name);
    queue_signal(s, msg::approve(id));
  } else if (yes) {
    queue_signal(s, msg::reject(id));
  } else {
    queue_signal(s, msg::reject(id, "declined"));
  }
  forget_unadmitted(s, id);
}

Task<> grant_control(Session& s, const std::string& id) {
  Participant* peer = find_participant(s, id);
  if (!s.is_host || s.paused || peer == nullptr || !peer->approved_name) throw Error("승인된 상담원을 선택하세요.");
  release_input(s);
  if (!peer->link || !peer->link->input_channel) throw Error("입력 채널 연결 중");
  s.clipboard_peer.reset();
  reset_text_clipboard(s);
  const std::uint64_t epoch = s.epoch + 1;
  if (!s.screen_devices.send_control(*peer->link, msg::granted(epoch))) throw Error("입력 채널 연결 중");
  s.epoch = epoch;
  s.control_candidate.reset();
  if (link_count(s) >= 3) {
    s.controller_priority_until = s.now() + std::chrono::milliseconds(340);
  } else {
    s.controller_priority_until.reset();
  }
  s.control_holder = id;
  peer->asks_control = false;
  queue_signal(s, msg::grant(id));
  print_line(s, "GRANTED " + id);
  co_return;
}

void revoke_control(Session& s) {
  release_input(s);
  s.clipboard_peer.reset();
  reset_text_clipboard(s);
  s.control_holder.reset();
  queue_signal(s, msg::grant(std::nullopt));
  print_line(s, "REVOKED");
}

namespace {

// The blocking half of a question to the customer: its answer goes back into the session queue
// as a command; a session that has ended meanwhile drops it.
void ask_and_answer(CustomerQuestion ask, std::string question, main::SessionSender events, std::string yes_command,
                    std::string no_command) {
  if (events.is_closed()) return;  // the session ended while the question waited its turn
  bool yes = false;
  try {
    yes = ask(question);
  } catch (const std::exception&) {
    yes = false;  // a question that cannot be shown is a refusal
  }
  events.send_blocking(event::Command{yes ? std::move(yes_command) : std::move(no_command)});
}

// Questions are shown one after another. Each open box holds a thread until it is answered, so
// a flood of join requests must not take every thread of the blocking pool, which the signaling
// writer and file work need too: the questions wait in line and one job shows them in turn.
struct QuestionLine {
  std::mutex mutex;
  std::deque<std::function<void()>> waiting;
  bool showing = false;
};

QuestionLine& question_line() {
  static auto* line = new QuestionLine();  // outlives static destruction, like the pool
  return *line;
}

void show_questions_in_turn() {
  QuestionLine& line = question_line();
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(line.mutex);
      if (line.waiting.empty()) {
        line.showing = false;
        return;
      }
      next = std::move(line.waiting.front());
      line.waiting.pop_front();
    }
    try {
      next();
    } catch (...) {
      // Nothing may escape into the pool; a lost answer leaves the request to its deadline.
    }
  }
}

}  // namespace

void ask_customer_in_background(Session& s, std::string question, std::string yes_command, std::string no_command) {
  if (!s.ask_customer) throw Error("고객에게 승인을 물을 수 없습니다.");
  std::function<void()> job = [ask = s.ask_customer, question = std::move(question), events = s.events,
                               yes = std::move(yes_command), no = std::move(no_command)]() mutable {
    ask_and_answer(std::move(ask), std::move(question), std::move(events), std::move(yes), std::move(no));
  };
  QuestionLine& line = question_line();
  {
    std::lock_guard lock(line.mutex);
    line.waiting.push_back(std::move(job));
    if (line.showing) return;
    line.showing = true;
  }
  spawn_blocking(show_questions_in_turn);
}

}  // namespace qb::call
