#include "main/signaling_socket_win.h"

#include "base/error.h"
#include "base/system_error_win.h"
#include "base/wide_string.h"

namespace qb::main {
namespace {

// Owns a WinHTTP handle until it is handed to the socket.
struct HttpHandle {
  HINTERNET h = nullptr;
  ~HttpHandle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  HINTERNET release() {
    HINTERNET out = h;
    h = nullptr;
    return out;
  }
};

std::string winhttp_error_text(DWORD code) {
  // WinHTTP's own codes have their texts in winhttp.dll, not in the system table.
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    const DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     GetModuleHandleW(L"winhttp.dll"), code, 0,
                                     reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (len != 0 && buffer != nullptr) text.assign(buffer, len);
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    std::string utf8;
    try {
      utf8 = narrow(text);
    } catch (const Error&) {
    }
    if (utf8.empty()) utf8 = "WinHTTP error";
    return utf8 + " (os error " + std::to_string(code) + ")";
  }
  return system_error_text(code);
}

[[noreturn]] void throw_winhttp(DWORD code) { throw Error(winhttp_error_text(code)); }
[[noreturn]] void throw_last_winhttp() { throw_winhttp(GetLastError()); }

}  // namespace

WebSocketUpgrade SignalingSocket::open(const WebSocketTarget& target, const std::vector<std::string>& headers,
                                       std::chrono::milliseconds connect_timeout) {
  HttpHandle session{WinHttpOpen(L"Quillbeam", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0)};
  if (session.h == nullptr) throw_last_winhttp();
  const int timeout = static_cast<int>(connect_timeout.count());
  // Resolve, connect and the upgrade answer are bounded; once open, sends and receives are
  // not (the connection's own deadlines and liveness rules govern them).
  if (!WinHttpSetTimeouts(session.h, timeout, timeout, timeout, timeout)) throw_last_winhttp();

  const std::wstring host = widen(target.host);
  HttpHandle connection{WinHttpConnect(session.h, host.c_str(), target.port, 0)};
  if (connection.h == nullptr) throw_last_winhttp();

  const std::wstring path = widen(target.path_and_query);
  HttpHandle request{WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0)};
  if (request.h == nullptr) throw_last_winhttp();
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  DWORD no_cookies = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies);
  if (!WinHttpSetOption(request.h, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) throw_last_winhttp();

  std::wstring header_block;
  for (const auto& line : headers) header_block += widen(line) + L"\r\n";
  if (!WinHttpSendRequest(request.h, header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
                          header_block.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    throw_last_winhttp();
  }
  if (!WinHttpReceiveResponse(request.h, nullptr)) throw_last_winhttp();

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    throw_last_winhttp();
  }
  WebSocketUpgrade result;
  result.http_status = status;
  if (status != HTTP_STATUS_SWITCH_PROTOCOLS) {
    // A refusal carries a short text; read a bounded amount of it for the caller.
    char buffer[1024];
    DWORD got = 0;
    while (result.body.size() < 4096 && WinHttpReadData(request.h, buffer, sizeof buffer, &got) && got > 0) {
      result.body.append(buffer, got);
    }
    return result;
  }
  HINTERNET websocket = WinHttpWebSocketCompleteUpgrade(request.h, 0);
  if (websocket == nullptr) throw_last_winhttp();
  // Idle signaling connections are normal; no receive or send timeout on the open socket.
  DWORD infinite = 0;
  WinHttpSetOption(websocket, WINHTTP_OPTION_RECEIVE_TIMEOUT, &infinite, sizeof infinite);
  WinHttpSetOption(websocket, WINHTTP_OPTION_SEND_TIMEOUT, &infinite, sizeof infinite);

  auto socket = std::shared_ptr<SignalingSocket>(new SignalingSocket());
  socket->session_ = session.release();
  socket->connection_ = connection.release();
  socket->websocket_ = websocket;
  result.socket = std::move(socket);
  return result;
}

SignalingSocket::~SignalingSocket() {
  if (websocket_ != nullptr) WinHttpCloseHandle(websocket_);
  if (connection_ != nullptr) WinHttpCloseHandle(connection_);
  if (session_ != nullptr) WinHttpCloseHandle(session_);
}

HINTERNET SignalingSocket::handle() {
  std::lock_guard lock(mutex_);
  if (aborted_ || websocket_ == nullptr) throw Error("연결이 종료되었습니다.");
  return websocket_;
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
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    const DWORD rc = WinHttpWebSocketReceive(ws, buffer, sizeof buffer, &got, &type);
    if (rc != NO_ERROR) throw_winhttp(rc);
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
    if (aborted_ || shut_down_ || websocket_ == nullptr) return;
    shut_down_ = true;
    ws = websocket_;
  }
  WinHttpWebSocketShutdown(ws, status, nullptr, 0);
}

void SignalingSocket::abort() {
  HINTERNET ws;
  {
    std::lock_guard lock(mutex_);
    if (aborted_) return;
    aborted_ = true;
    ws = websocket_;
    websocket_ = nullptr;
  }
  // Closing the handle makes calls blocked on it on other threads return with an error.
  if (ws != nullptr) WinHttpCloseHandle(ws);
}

}  // namespace qb::main
