#include <windows.h>

#include <cstdio>

#include "base/environment.h"
#include "base/error.h"
#include "base/std_streams.h"
#include "boot/enrollment_store.h"
#include "call/access_state.h"
#include "call/session.h"
#include "call/transport.h"
#include "main/authorization_header.h"
#include "main/connect_flow.h"
#include "main/connect_request.h"
#include "main/signaling_socket_win.h"
#include "main/signaling_url.h"
#include "operator/login.h"
#include "profile/device.h"
#include "profile/installed_host.h"

namespace qb::main {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectLimit = 12s;
// How long the writer may take at the end to send what is still queued and its close.
constexpr auto kWriterGrace = 2s;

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

enum class ConnectOutcome { Connected, Stopped };

// The WebSocket connect under the 12-second limit, racing the stop signal. Takes the
// Authorization header line out of `authorization`.
Task<ConnectOutcome> connect_socket(const Url& url, std::optional<SecretString>& authorization, StopReceiver& stop,
                                    WebSocketUpgrade& upgrade) {
  auto ex = co_await asio::this_coro::executor;
  auto done = std::make_shared<Wakeup>(ex);
  auto result = std::make_shared<std::optional<WebSocketUpgrade>>();
  auto failure = std::make_shared<std::optional<Error>>();
  const RequestEndpoint endpoint = request_endpoint(url);
  WebSocketTarget target{endpoint.secure, endpoint.host, endpoint.port, endpoint.path_and_query};
  const auto deadline = Clock::now() + kConnectLimit;
  std::vector<SecretString> headers;
  if (authorization) headers.push_back(std::move(*authorization));
  authorization.reset();
  // The job may outlive this wait (stop signal, time limit); every copy of the header it holds
  // wipes itself when the job is done with it.
  spawn_blocking([target, headers = std::move(headers), done, result, failure] {
    try {
      *result = SignalingSocket::open(target, headers, std::chrono::duration_cast<std::chrono::milliseconds>(kConnectLimit));
    } catch (...) {
      *failure = error_from_current_exception();
    }
    done->signal();
  });
  auto first = co_await (done->wait() || stop.wait_for_change() || sleep_until(deadline));
  if (first.index() == 1) co_return ConnectOutcome::Stopped;
  if (first.index() == 2) throw Error("서버 응답 시간이 초과되었습니다.");
  if (*failure) {
    // WinHTTP's own timeout is the same limit.
    if ((*failure)->os_code() == ERROR_WINHTTP_TIMEOUT) throw Error("서버 응답 시간이 초과되었습니다.");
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

}  // namespace

Task<> tear_down_session(call::Session& s) {
  files::reset_transfer_context_for_peer(s.file_clipboard, std::nullopt);
  call::record_connection(s);
  // A console link whose client already ended takes no release; the rest of the tear-down goes on.
  if (s.is_host) {
    try {
      call::release_input(s);
    } catch (const Error&) {
    }
  }
  if (s.control_holder) call::append_history(s, "제어 종료");
  call::append_history(s, "접속 종료");
  co_await call::close_participants(s);
}

namespace {

// What the connection needs besides the options, lent to run_live_session.
struct LiveConnection {
  const std::optional<op::Login>& login;
  bool password_access;
  SessionSender& session_tx;
  SessionReceiver& session_rx;
  StopReceiver& stop;
  std::optional<WindowContext>& window;
  std::optional<ViewerHandoverSender>& viewer;
  SignalingConnection& connection;
};

// The open connection from its set-up to the end of the tear-down, given the outgoing queue's
// first sending handle. Returns the loop's result (null for a normal end) after the whole
// tear-down; a failure of the set-up is thrown, with what the set-up made released on the way
// out, the outgoing queue's handles included.
Task<std::exception_ptr> run_live_session(ConnectOptions& options, LiveConnection c, SignalingSender signal_tx) {
  auto ex = co_await asio::this_coro::executor;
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
      call::new_session(options.host, options.fixture, signal_tx, c.session_tx, frame_tx, c.window.has_value(),
                        display_tx, options.enrollment.has_value());
  TaskHandle handover =
      spawn_task(ex, hand_over_viewer_frames(c.viewer, frames, counters, display_rx, c.session_tx));
  frames.reset();

  call::set_pause_flag_record(*session, options.pause_flag);
  session->clipboard_off = c.window && c.window->state ? c.window->state->get().clipboard_off : false;
  session->clipboard_window = c.window ? c.window->window : options.clipboard_window;
  session->server = options.server;
  if (options.host && !options.enrollment && profile::running_as_installed_host()) {
    session->mark_desktop_started = [] { boot::mark_desktop_started(); };
  }
  if (c.login) session->agent = c.login->name;
  session->video_counters = counters;
  session->console_diagnostics = options.console_diagnostics;
  std::optional<profile::Password> verifier = merge_device_credential(
      options.enrollment ? std::optional<profile::Password>(std::move(options.enrollment->verifier)) : std::nullopt,
      std::move(options.device));
  session->access = call::new_access_state(std::move(verifier), std::move(options.password),
                                           std::move(options.saved_password), options.remember_password);

  // Raised by the file-preparation jobs so the loop sends what they prepared at once.
  auto [prep_tx, prep_rx] = make_watch<std::uint64_t>(0);
  session->wake_file_preparation = [tx = prep_tx]() mutable { tx.send(0); };

  SessionLoopInputs in;
  in.session = session.get();
  in.password_access = c.password_access;
  in.host = options.host;
  in.session_check = check_tx;
  in.stop = &c.stop;
  in.writer = c.connection.writer();
  in.limit = Clock::now() + kSessionTimeLimit;
  in.reading = &c.connection.reading();
  in.session_queue = &c.session_rx;
  in.file_preparation = &prep_rx;
  in.heartbeat = heartbeat_tx;
  in.window = c.window ? &*c.window : nullptr;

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
  co_await c.connection.finish_writer(kWriterGrace);
  write_standard_output("지원 종료\n");
  co_return result;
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

  // Each later source replaces the earlier one; every one is checked as it is set.
  std::optional<SecretString> authorization;
  if (options.device) {
    const SecretString credential = profile::hmac_sha256_hex(options.device->secret.view(), server.origin());
    authorization = bearer_authorization_header(credential.view());
  }
  if (login) authorization = bearer_authorization_header(login->token.view());
  if (options.enrollment) authorization = bearer_authorization_header(options.enrollment->credential.view());

  WebSocketUpgrade upgrade;
  if (co_await connect_socket(url, authorization, stop, upgrade) == ConnectOutcome::Stopped) co_return;
  if (upgrade.http_status == 403) throw Error("대상 PC가 오프라인이거나 코드가 만료되었거나 상담원이 이미 3명입니다.");
  if (upgrade.http_status == 401) {
    if (login) op::delete_operator_session(login_origin, login->token.view());
    throw OperatorUnavailable();
  }
  if (!upgrade.socket) {
    throw error_server_unreachable(Error("HTTP " + std::to_string(upgrade.http_status)));
  }

  // The live connection: the writer on the writing half, the loop on the reading half.
  auto ex = co_await asio::this_coro::executor;
  SignalingConnection connection(ex, std::move(upgrade.socket));
  std::exception_ptr result;
  std::exception_ptr set_up_failure;
  try {
    LiveConnection live{login, password_access, session_tx, session_rx, stop, window, viewer, connection};
    SignalingSender signal_tx = connection.take_sender();
    result = co_await run_live_session(options, live, std::move(signal_tx));
  } catch (...) {
    set_up_failure = std::current_exception();
  }
  if (set_up_failure) {
    // The set-up's handles of the outgoing queue are gone, so the writer sees it closed and
    // sends its close: the server sees the connection closed, not dropped.
    co_await connection.finish_writer(kWriterGrace);
    std::rethrow_exception(set_up_failure);
  }
  if (result) std::rethrow_exception(result);
}

}  // namespace qb::main
