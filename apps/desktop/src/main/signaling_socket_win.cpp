#include "main/signaling_socket_win.h"

#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/system_error_win.h"
#include "base/wide_string.h"
#include "main/websocket_handshake.h"

namespace qb::main {
namespace {

[[noreturn]] void throw_winhttp(DWORD code) { throw system_error(code); }
[[noreturn]] void throw_last_winhttp() { throw_winhttp(GetLastError()); }

constexpr std::size_t kReadBuffer = 16384;

// The upgrade request's extra headers as WinHTTP takes them, each line ended by CR LF. A
// header value is bytes, not text: each byte becomes the UTF-16 unit of the same value.
SecretBuffer<wchar_t> header_block(std::span<const SecretString> headers) {
  SecretBuffer<wchar_t> block;
  for (const auto& line : headers) {
    for (const char c : line.view()) block.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    block.push_back(L'\r');
    block.push_back(L'\n');
  }
  return block;
}

// Tears the connection down when the last of the two halves goes.
class ConnectionHold {
 public:
  explicit ConnectionHold(std::shared_ptr<SignalingSocket> socket) : socket_(std::move(socket)) {}
  ConnectionHold(const ConnectionHold&) = delete;
  ConnectionHold& operator=(const ConnectionHold&) = delete;
  ~ConnectionHold() { socket_->abort(); }

 private:
  std::shared_ptr<SignalingSocket> socket_;
};

// The reading half's thread: ends with an Ended item (or after the peer's close) and when the
// loop has released the queue.
void pump_signaling_reads(std::shared_ptr<SignalingSocket> socket, QueueSender<SignalingItem> items) {
  for (;;) {
    SignalingItem item;
    try {
      WebSocketMessage message = socket->receive();
      switch (message.kind) {
        case WebSocketMessage::Kind::Text:
          item.kind = SignalingItem::Kind::Text;
          item.text = std::move(message.data);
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
      // A broken connection and an over-limit message end the reading half alike.
      item.kind = SignalingItem::Kind::Ended;
    }
    const bool last = item.kind == SignalingItem::Kind::Close || item.kind == SignalingItem::Kind::Ended;
    if (!items.send_blocking(std::move(item)) || last) return;
  }
}

// One header of the request (`flags` with WINHTTP_QUERY_FLAG_REQUEST_HEADERS) or of its answer;
// nullopt when it is absent.
std::optional<std::string> query_header(HINTERNET request, DWORD flags, const wchar_t* name) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM | flags, name, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM | flags, name, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return narrow(value);
}

}  // namespace

WebSocketUpgrade SignalingSocket::open(const WebSocketTarget& target, std::span<const SecretString> headers,
                                       std::chrono::milliseconds connect_timeout) {
  WinHttpHandle session(WinHttpOpen(L"Quillbeam", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) throw_last_winhttp();
  const int timeout = static_cast<int>(connect_timeout.count());
  // Resolve, connect and the upgrade answer are bounded; once open, sends and receives are
  // not (the connection's own deadlines and liveness rules govern them).
  if (!WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout)) throw_last_winhttp();

  const std::wstring host = widen(target.host);
  WinHttpHandle connection(WinHttpConnect(session.get(), host.c_str(), target.port, 0));
  if (!connection) throw_last_winhttp();

  const std::wstring path = widen(target.path_and_query);
  WinHttpHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) throw_last_winhttp();
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  DWORD no_cookies = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies);
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) throw_last_winhttp();

  const SecretBuffer<wchar_t> block = header_block(headers);
  if (!WinHttpSendRequest(request.get(), block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : block.data(),
                          static_cast<DWORD>(block.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    throw_last_winhttp();
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) throw_last_winhttp();

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    throw_last_winhttp();
  }
  WebSocketUpgrade result;
  result.http_status = status;
  if (status != HTTP_STATUS_SWITCH_PROTOCOLS) {
    // A refusal carries a short text; read a bounded amount of it for the caller.
    char buffer[1024];
    DWORD got = 0;
    while (result.body.size() < 4096 && WinHttpReadData(request.get(), buffer, sizeof buffer, &got) && got > 0) {
      result.body.append(buffer, got);
    }
    return result;
  }
  // A 101 that does not answer this request's key is no WebSocket (a cut-off answer, something
  // else on the port); Wine's client lets such answers through.
  const std::optional<std::string> key =
      query_header(request.get(), WINHTTP_QUERY_FLAG_REQUEST_HEADERS, L"Sec-WebSocket-Key");
  UpgradeAnswer answer;
  answer.upgrade = query_header(request.get(), 0, L"Upgrade");
  answer.connection = query_header(request.get(), 0, L"Connection");
  answer.accept = query_header(request.get(), 0, L"Sec-WebSocket-Accept");
  if (!key || !upgrade_answer_valid(answer, *key)) throw Error("WebSocket 연결 응답이 올바르지 않습니다.");
  WinHttpHandle websocket(WinHttpWebSocketCompleteUpgrade(request.get(), 0));
  if (!websocket) throw_last_winhttp();
  // Idle signaling connections are normal; no receive or send timeout on the open socket.
  DWORD infinite = 0;
  WinHttpSetOption(websocket.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &infinite, sizeof infinite);
  WinHttpSetOption(websocket.get(), WINHTTP_OPTION_SEND_TIMEOUT, &infinite, sizeof infinite);

  auto socket = std::shared_ptr<SignalingSocket>(new SignalingSocket());
  socket->session_ = std::move(session);
  socket->connection_ = std::move(connection);
  socket->websocket_ = std::move(websocket);
  result.socket = std::move(socket);
  return result;
}

HINTERNET SignalingSocket::handle() {
  std::lock_guard lock(mutex_);
  if (aborted_ || !websocket_) throw Error("연결이 종료되었습니다.");
  return websocket_.get();
}

void SignalingSocket::send_text(const std::string& text) {
  HINTERNET ws = handle();
  const DWORD rc = WinHttpWebSocketSend(ws, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                                        const_cast<char*>(text.data()), static_cast<DWORD>(text.size()));
  if (rc != NO_ERROR) throw_winhttp(rc);
}

WebSocketMessage SignalingSocket::receive() {
  HINTERNET ws = handle();
  WebSocketMessage message;
  char buffer[kReadBuffer];
  for (;;) {
    DWORD got = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    const DWORD rc = WinHttpWebSocketReceive(ws, buffer, sizeof buffer, &got, &type);
    if (rc != NO_ERROR) throw_winhttp(rc);
    // WinHTTP hands over a frame in pieces of the buffer's size and never shows where frames
    // end; counting every piece against the message bounds each frame as well.
    if (type != WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE && got > kSignalingMessageLimit - message.data.size()) {
      throw Error("연결 서버의 메시지가 " + std::to_string(kSignalingMessageLimit) + "바이트 제한을 넘었습니다.");
    }
    switch (type) {
      case WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE:
      case WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE:
        message.data.append(buffer, got);
        continue;
      case WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE:
        message.kind = WebSocketMessage::Kind::Text;
        message.data.append(buffer, got);
        return message;
      case WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE:
        message.kind = WebSocketMessage::Kind::Binary;
        message.data.append(buffer, got);
        return message;
      case WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE: {
        message.kind = WebSocketMessage::Kind::Close;
        message.data.clear();
        USHORT status = 0;
        DWORD reason_len = 0;
        char reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH];
        if (WinHttpWebSocketQueryCloseStatus(ws, &status, reason, sizeof reason, &reason_len) == NO_ERROR) {
          message.close_status = status;
          message.data.assign(reason, reason_len);
        }
        return message;
      }
    }
  }
}

void SignalingSocket::shutdown_send(std::uint16_t status) {
  HINTERNET ws;
  {
    std::lock_guard lock(mutex_);
    if (aborted_ || shut_down_ || !websocket_) return;
    shut_down_ = true;
    ws = websocket_.get();
  }
  WinHttpWebSocketShutdown(ws, status, nullptr, 0);
}

void SignalingSocket::abort() {
  // Closing the handle makes calls blocked on it on other threads return with an error; it is
  // closed outside the lock, when `ws` goes.
  WinHttpHandle ws;
  std::lock_guard lock(mutex_);
  if (aborted_) return;
  aborted_ = true;
  ws = std::move(websocket_);
}

SignalingHalves split_signaling_socket(std::shared_ptr<SignalingSocket> socket) {
  auto hold = std::make_shared<ConnectionHold>(socket);
  auto [tx, rx] = make_queue<SignalingItem>(64);
  std::thread(pump_signaling_reads, socket, std::move(tx)).detach();
  return SignalingHalves{std::make_shared<WinHttpWriteHalf>(socket, hold), SignalingReadHalf(std::move(rx), socket, std::move(hold))};
}

SignalingConnection::SignalingConnection(const Executor& ex, std::shared_ptr<SignalingSocket> socket)
    : halves_(split_signaling_socket(std::move(socket))) {
  auto [tx, rx] = new_signaling_queue();
  sender_ = std::move(tx);
  writer_ = spawn_task(ex, pump_signaling_writes(std::move(halves_.writing), std::move(rx)));
}

Task<> SignalingConnection::finish_writer(Clock::duration grace) {
  if (writer_.finished()) co_return;
  // Not inside the condition above: GCC 12 miscompiles a co_await in a short-circuit operand.
  const bool ended = co_await writer_.join_for(grace);
  if (ended) co_return;
  writer_.abort();
  halves_.reading.abort();
  co_await writer_.join();
}

}  // namespace qb::main
