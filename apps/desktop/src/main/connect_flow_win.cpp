#include <windows.h>

#include <cstdio>
#include <thread>

#include "base/environment.h"
#include "base/error.h"
#include "base/std_streams.h"
#include "call/access_state.h"
#include "call/session.h"
#include "call/transport.h"
#include "main/connect_flow.h"
#include "main/connect_request.h"
#include "main/signaling_socket_win.h"
#include "main/signaling_url.h"
#include "operator/login.h"
#include "profile/device.h"

namespace qb::main {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectLimit = 12s;

// Overwrites every secret of the options; runs on every way out of the flow.
struct OptionsWiper {
  ConnectOptions& options;
  ~OptionsWiper() {
    options.password.wipe();
    if (options.saved_password) options.saved_password->key.wipe();
    if (options.device) {
      options.device->secret.wipe();
      if (options.device->password) options.device->password->key.wipe();
    }
    if (options.enrollment) {
      options.enrollment->credential.wipe();
      options.enrollment->verifier.key.wipe();
    }
  }
};

// The reading half: a thread that receives whole messages and queues them for the loop, so a
// wait that the loop abandons never loses a message. Ends with an Ended item.
void pump_signaling_reads(std::shared_ptr<SignalingSocket> socket, QueueSender<SignalingItem> items) {
  for (;;) {
    SignalingItem item;
    try {
      const WebSocketMessage message = socket->receive();
      switch (message.kind) {
        case WebSocketMessage::Kind::Text:
          item.kind = SignalingItem::Kind::Text;
          item.text = message.data;
          break;
        case WebSocketMessage::Kind::Binary:
          item.kind = SignalingItem::Kind::Other;
          break;
        case WebSocketMessage::Kind::Close:
          item.kind = SignalingItem::Kind::Close;
          if (message.close_status != 0 && message.close_status != 1005) item.close_code = message.close_status;
          break;
      }
    } catch (...) {
      item.kind = SignalingItem::Kind::Ended;
    }
    const bool last = item.kind == SignalingItem::Kind::Close || item.kind == SignalingItem::Kind::Ended;
    if (!items.send_blocking(std::move(item)) || last) return;
  }
}

enum class ConnectOutcome { Connected, Stopped };

// The WebSocket connect under the 12-second limit, racing the stop signal.
Task<ConnectOutcome> connect_socket(const Url& url, std::vector<std::string> headers, StopReceiver& stop,
                                    WebSocketUpgrade& upgrade) {
  auto ex = co_await asio::this_coro::executor;
  auto done = std::make_shared<Wakeup>(ex);
  auto result = std::make_shared<std::optional<WebSocketUpgrade>>();
  auto failure = std::make_shared<std::optional<Error>>();
  const RequestEndpoint endpoint = request_endpoint(url);
  WebSocketTarget target{endpoint.secure, endpoint.host, endpoint.port, endpoint.path_and_query};
  const auto deadline = Clock::now() + kConnectLimit;
  spawn_blocking([target, headers = std::move(headers), done, result, failure] {
    try {
      *result = SignalingSocket::open(target, headers, std::chrono::duration_cast<std::chrono::milliseconds>(kConnectLimit));
    } catch (const Error& e) {
      *failure = e;
    } catch (...) {
      *failure = error_from_current_exception();
    }
    done->signal();
  });
  auto first = co_await (done->wait() || stop.wait_for_change() || sleep_until(deadline));
  if (first.index() == 1) co_return ConnectOutcome::Stopped;
  if (first.index() == 2) throw Error("서버 응답 시간이 초과되었습니다.");
  if (*failure) {
    const std::string text = (*failure)->message();
    // WinHTTP's own timeout is the same limit.
    if (text.find("(os error 12002)") != std::string::npos) throw Error("서버 응답 시간이 초과되었습니다.");
    throw error_server_unreachable(**failure);
  }
  upgrade = std::move(**result);
  co_return ConnectOutcome::Connected;
}

std::optional<profile::Password> merge_device_credential(std::optional<profile::Password> enrollment_verifier,
                                                         std::optional<profile::DeviceIdentity> device) {
  if (enrollment_verifier) {
    if (device) {
      device->secret.wipe();
      if (device->password) device->password->key.wipe();
    }
    return enrollment_verifier;
  }
  if (device) {
    std::optional<profile::Password> password = std::move(device->password);
    device->secret.wipe();
    return password;
  }
  return std::nullopt;
}

// What a connection that reached the loop leaves behind: history, held input, peers.
Task<> tear_down_session(call::Session& s) {
  call::record_connection(s);
  if (s.is_host) call::release_input(s);
  if (s.control_holder) call::append_history(s, "제어 종료");
  call::append_history(s, "접속 종료");
  co_await call::close_participants(s);
}

}  // namespace

Task<> run_signaling_session(ConnectOptions options, SessionSender session_tx, SessionReceiver& session_rx,
                             StopReceiver stop, std::optional<WindowContext> window,
                             std::optional<ViewerHandoverSender> viewer) {
  OptionsWiper wiper{options};

  // Checks before anything touches the network.
  const Url server = validate_signaling_url(options.server);
  const std::string login_origin = op::validate_login_server_url(options.server);
  SignalingRequestOptions request;
  std::optional<op::Login> login;
  bool password_access = false;
  if (!options.host) {
    check_operator_target(options.target);
    login = op::load_operator_session(login_origin);
    if (!login) throw Error("상담원 앱에서 먼저 로그인하세요.");
    request.role = ConnectRole::Operator;
    request.target = options.target;
  } else {
    request.role = options.enrollment ? ConnectRole::BootHost : ConnectRole::Host;
    password_access = options.enrollment || (options.device && options.device->password);
    request.stable = !options.enrollment && options.device && window;
    request.computer_name = computer_name_from([] {
      try {
        return environment_variable("COMPUTERNAME");
      } catch (const Error&) {
        return std::optional<std::string>();
      }
    }());
  }
  request.password_auth = password_access || !options.password.empty() || options.saved_password.has_value();
  const Url url = signaling_request_url(server, request);

  std::vector<std::string> headers;
  if (options.device) {
    SecretString credential = profile::hmac_sha256_hex(options.device->secret.view(), server.origin());
    headers = {"Authorization: Bearer " + std::string(credential.view())};
  }
  if (login) headers = {"Authorization: Bearer " + std::string(login->token.view())};
  if (options.enrollment) headers = {"Authorization: Bearer " + std::string(options.enrollment->credential.view())};
  for (const auto& h : headers) {
    if (h.find_first_of("\r\n") != std::string::npos || h.find('\0') != std::string::npos) {
      throw Error("잘못된 인증 헤더입니다.");
    }
  }

  WebSocketUpgrade upgrade;
  if (co_await connect_socket(url, headers, stop, upgrade) == ConnectOutcome::Stopped) co_return;
  for (auto& h : headers) wipe_string(h);
  if (upgrade.http_status == 403) throw Error("대상 PC가 오프라인이거나 코드가 만료되었거나 상담원이 이미 3명입니다.");
  if (upgrade.http_status == 401) {
    if (login) op::delete_operator_session(login_origin, login->token.view());
    throw OperatorUnavailable();
  }
  if (!upgrade.socket) {
    throw error_server_unreachable(Error("HTTP " + std::to_string(upgrade.http_status)));
  }
  std::shared_ptr<SignalingSocket> socket = upgrade.socket;

  // The live connection.
  auto ex = co_await asio::this_coro::executor;
  auto [signal_tx, signal_rx] = new_signaling_queue();
  std::shared_ptr<SignalingWriteHalf> write_half = std::make_shared<WinHttpWriteHalf>(socket);
  TaskHandle writer = spawn_task(ex, pump_signaling_writes(write_half, std::move(signal_rx)));
  auto [read_tx, read_rx] = make_queue<SignalingItem>(64);
  std::thread(pump_signaling_reads, socket, std::move(read_tx)).detach();

  // Whatever fails from here on closes the connection: the writer sees its queue closed and
  // the reader thread ends when the socket goes.
  struct SocketCloser {
    std::shared_ptr<SignalingSocket> socket;
    ~SocketCloser() { socket->abort(); }
  } closer{socket};

  if (options.host && signal_tx.try_send(nlohmann::json{{"type", "recovery-enabled"}}) != SendStatus::Ok) {
    throw Error(signal_tx.is_closed() ? "channel closed" : "no available capacity");
  }
  SignalingSender end_tx = signal_tx;
  std::optional<SignalingSender> check_tx;
  if (options.enrollment) check_tx = signal_tx;
  SignalingSender heartbeat_tx = signal_tx;

  auto [frame_tx, frame_rx] = new_frame_queue();
  auto frames = std::make_shared<FrameReceiver>(std::move(frame_rx));
  auto [display_tx, display_rx] = make_watch<ViewerDisplay>(ViewerDisplay{});
  auto counters = std::make_shared<rtc::VideoCounters>();

  std::unique_ptr<call::Session> session =
      call::new_session(options.host, options.fixture, signal_tx, session_tx, frame_tx, window.has_value(),
                        display_tx, options.enrollment.has_value());
  TaskHandle handover = spawn_task(ex, hand_over_viewer_frames(viewer, frames, counters, display_rx, session_tx));
  frames.reset();

  call::set_pause_flag_record(*session, options.pause_flag);
  session->clipboard_off = window && window->state ? window->state->get().clipboard_off : false;
  session->clipboard_window = window ? window->window : nullptr;
  session->server = options.server;
  if (login) session->agent = login->name;
  session->video_counters = counters;
  session->console_diagnostics = options.console_diagnostics;
  std::optional<profile::Password> verifier = merge_device_credential(
      options.enrollment ? std::optional<profile::Password>(std::move(options.enrollment->verifier)) : std::nullopt,
      std::move(options.device));
  session->access = call::new_access_state(std::move(verifier), std::move(options.password),
                                           std::move(options.saved_password), options.remember_password);

  // Raised by the file-preparation jobs so the loop sends what they prepared at once.
  auto [prep_tx, prep_rx] = make_watch<std::uint64_t>(0);

  SessionLoopInputs in;
  in.session = session.get();
  in.password_access = password_access;
  in.host = options.host;
  in.session_check = check_tx;
  in.stop = &stop;
  in.writer = writer;
  in.limit = Clock::now() + kSessionTimeLimit;
  in.reading = &read_rx;
  in.session_queue = &session_rx;
  in.file_preparation = &prep_rx;
  in.heartbeat = heartbeat_tx;
  in.window = window ? &*window : nullptr;

  std::exception_ptr result;
  try {
    co_await run_session_loop(std::move(in));
  } catch (...) {
    result = std::current_exception();
  }

  // Tear-down, in this order.
  if (options.host && !result) end_tx.try_send(nlohmann::json{{"type", "end"}});
  end_tx.reset();
  handover.abort();
  heartbeat_tx.reset();
  check_tx.reset();
  co_await tear_down_session(*session);
  session.reset();
  signal_tx.reset();
  if (!writer.finished() && !co_await writer.join_for(2s)) {
    writer.abort();
    co_await writer.join();
  }
  write_standard_output("지원 종료\n");
  if (result) std::rethrow_exception(result);
}

}  // namespace qb::main
