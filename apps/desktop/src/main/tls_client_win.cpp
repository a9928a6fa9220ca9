#include <windows.h>
#define SECURITY_WIN32
// SCH_CREDENTIALS, which TLS 1.3 on current Windows needs, is declared only with it.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include "main/tls_client_win.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "base/system_error_win.h"
#include "base/wide_string.h"

namespace qb::main {
namespace {

constexpr std::string_view kHandshakeFailed = "서버와 보안 연결을 맺지 못했습니다.";
constexpr std::string_view kStreamBroken = "서버와의 보안 연결이 깨졌습니다.";

// The handshake keeps its tokens in buffers Schannel allocates; the server sees every record in order.
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

Error tls_error(std::string_view message, SECURITY_STATUS status) {
  return Error(std::string(message), system_error(static_cast<DWORD>(status)));
}

// What a failed certificate check means to the person who set the server address.
Error certificate_error(DWORD code) {
  std::string_view message;
  switch (static_cast<HRESULT>(code)) {
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case TRUST_E_CERT_SIGNATURE:
    case CERT_E_UNTRUSTEDTESTROOT:
      message = "서버 인증서를 신뢰할 수 없습니다.";
      break;
    case CERT_E_CN_NO_MATCH:
      message = "서버 인증서가 이 서버 주소의 것이 아닙니다.";
      break;
    case CERT_E_EXPIRED:
      message = "서버 인증서의 유효 기간이 지났습니다.";
      break;
    case CERT_E_WRONG_USAGE:
      message = "서버 인증서가 서버 인증용이 아닙니다.";
      break;
    case CRYPT_E_REVOKED:
      message = "서버 인증서가 폐기되었습니다.";
      break;
    default:
      message = "서버 인증서를 확인하지 못했습니다.";
  }
  return Error(std::string(message), system_error(code));
}

struct ContextBuffer {
  ~ContextBuffer() {
    if (data) FreeContextBuffer(data);
  }
  void* data = nullptr;
};

struct CertificateContext {
  ~CertificateContext() {
    if (cert) CertFreeCertificateContext(cert);
  }
  PCCERT_CONTEXT cert = nullptr;
};

struct ChainContext {
  ~ChainContext() {
    if (chain) CertFreeCertificateChain(chain);
  }
  PCCERT_CHAIN_CONTEXT chain = nullptr;
};

}  // namespace

struct TlsClient::Session {
  std::wstring name;
  RawSend send;
  RawReceive receive;
  CredHandle credentials{};
  CtxtHandle context{};
  bool have_credentials = false;
  bool have_context = false;
  SecPkgContext_StreamSizes sizes{};
  // Lock order: writing, then context. The reader takes the context only around its own calls,
  // never while it waits for the socket.
  std::mutex writing;
  std::mutex context_mutex;
  // Received and not yet opened (a partial record, or what followed the last one).
  std::vector<char> incoming;
  // Opened and not yet read.
  std::string plain;
  std::size_t plain_at = 0;
  bool ended = false;

  ~Session() {
    if (have_context) DeleteSecurityContext(&context);
    if (have_credentials) FreeCredentialsHandle(&credentials);
  }

  void acquire_credentials() {
    // Certificates are checked below, against the machine's roots and the server's name; the
    // client presents none.
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    // TLS 1.2 and 1.3 only.
    TLS_PARAMETERS versions{};
    versions.grbitDisabledProtocols =
        SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &versions;
    TimeStamp expiry;
    SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                       nullptr, &modern, nullptr, nullptr, &credentials, &expiry);
    if (status != SEC_E_OK) {
      // Systems before Windows 10 1809 know only the older record.
      SCHANNEL_CRED older{};
      older.dwVersion = SCHANNEL_CRED_VERSION;
      older.dwFlags = flags;
      older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
      status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                         &older, nullptr, nullptr, &credentials, &expiry);
    }
    if (status != SEC_E_OK) throw tls_error(kHandshakeFailed, status);
    have_credentials = true;
  }

  // Appends what the socket has; the end of the stream is an error in the middle of a record.
  void receive_more() {
    char chunk[16384];
    const std::size_t n = receive(chunk, sizeof chunk);
    if (n == 0) throw Error("연결이 끊겼습니다.");
    incoming.insert(incoming.end(), chunk, chunk + n);
  }

  void keep_extra(const SecBuffer& extra) {
    if (extra.BufferType != SECBUFFER_EXTRA || extra.cbBuffer == 0) {
      incoming.clear();
      return;
    }
    // The unread bytes are the input's last ones.
    if (extra.cbBuffer > incoming.size()) throw tls_error(kStreamBroken, SEC_E_INTERNAL_ERROR);
    incoming.erase(incoming.begin(), incoming.end() - extra.cbBuffer);
  }

  // The handshake from `incoming` on, the first call included when there is no context yet;
  // `context_mutex` is held by the caller once the context exists. A renegotiation starts from
  // what the last record left, even nothing: Schannel says when it needs more.
  void handshake() {
    bool need_more = false;
    for (;;) {
      if (need_more) receive_more();
      need_more = false;
      SecBuffer in[2] = {{static_cast<unsigned long>(incoming.size()), SECBUFFER_TOKEN, incoming.data()},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
      SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc out_desc{SECBUFFER_VERSION, 1, out};
      unsigned long attributes = 0;
      const bool first = !have_context;
      const SECURITY_STATUS status =
          InitializeSecurityContextW(&credentials, first ? nullptr : &context, name.data(), kContextFlags, 0, 0,
                                     first ? nullptr : &in_desc, 0, first ? &context : nullptr, &out_desc, &attributes,
                                     nullptr);
      if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) have_context = true;
      ContextBuffer token{out[0].pvBuffer};
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        need_more = true;
        continue;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS) {
        throw tls_error(kHandshakeFailed, status);
      }
      if (out[0].cbBuffer > 0 && out[0].pvBuffer) {
        send(std::string_view(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer));
      }
      if (!first && status != SEC_I_INCOMPLETE_CREDENTIALS) keep_extra(in[1]);
      if (status == SEC_E_OK) return;
      // A request for a client certificate is answered without one, from the same input.
      need_more = status == SEC_I_CONTINUE_NEEDED && incoming.empty();
    }
  }

  void check_certificate() {
    CertificateContext remote;
    const SECURITY_STATUS status =
        QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, static_cast<void*>(&remote.cert));
    if (status != SEC_E_OK || remote.cert == nullptr) throw tls_error("서버가 인증서를 보내지 않았습니다.", status);
    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {server_auth};
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    ChainContext chain;
    // The intermediates the server sent are in the certificate's own store.
    if (!CertGetCertificateChain(nullptr, remote.cert, nullptr, remote.cert->hCertStore, &chain_para, 0, nullptr,
                                 &chain.chain)) {
      throw Error("서버 인증서를 확인하지 못했습니다.", last_system_error());
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.chain, &policy, &result)) {
      throw Error("서버 인증서를 확인하지 못했습니다.", last_system_error());
    }
    if (result.dwError != 0) throw certificate_error(result.dwError);
  }

  // Some systems (Wine's Schannel among them) keep the disabled versions on regardless.
  void check_protocol() {
    SecPkgContext_ConnectionInfo info{};
    const SECURITY_STATUS status = QueryContextAttributesW(&context, SECPKG_ATTR_CONNECTION_INFO, &info);
    if (status != SEC_E_OK) throw tls_error(kHandshakeFailed, status);
    if ((info.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0) {
      throw Error("서버가 TLS 1.2 이상을 지원하지 않습니다.");
    }
  }

  // Opens the records in `incoming` until there is data to read or the session ended.
  void open_records() {
    while (plain_at == plain.size() && !ended) {
      std::unique_lock lock(context_mutex);
      SECURITY_STATUS status = SEC_E_INCOMPLETE_MESSAGE;
      SecBuffer buffers[4] = {{static_cast<unsigned long>(incoming.size()), SECBUFFER_DATA, incoming.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      if (!incoming.empty()) status = DecryptMessage(&context, &desc, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        lock.unlock();
        receive_more();
        continue;
      }
      if (status == SEC_I_CONTEXT_EXPIRED) {
        ended = true;
        return;
      }
      if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) throw tls_error(kStreamBroken, status);
      SecBuffer* extra = nullptr;
      for (SecBuffer& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
          plain.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
          plain_at = 0;
        }
        if (b.BufferType == SECBUFFER_EXTRA) extra = &b;
      }
      SecBuffer none{0, SECBUFFER_EMPTY, nullptr};
      keep_extra(extra ? *extra : none);
      if (status == SEC_I_RENEGOTIATE) {
        // The server's handshake messages (a new handshake, or TLS 1.3's tickets and key
        // updates) go back into the handshake; no record may be sealed meanwhile.
        lock.unlock();
        std::scoped_lock both(writing, context_mutex);
        handshake();
      }
    }
  }
};

TlsClient::TlsClient(const std::string& server_name, RawSend send, RawReceive receive)
    : session_(std::make_unique<Session>()) {
  Session& s = *session_;
  s.name = widen(server_name);
  s.send = std::move(send);
  s.receive = std::move(receive);
  s.acquire_credentials();
  s.handshake();
  s.check_certificate();
  s.check_protocol();
  const SECURITY_STATUS status = QueryContextAttributesW(&s.context, SECPKG_ATTR_STREAM_SIZES, &s.sizes);
  if (status != SEC_E_OK) throw tls_error(kHandshakeFailed, status);
}

TlsClient::~TlsClient() = default;

void TlsClient::write(std::string_view bytes) {
  Session& s = *session_;
  std::lock_guard writing(s.writing);
  std::vector<char> record;
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), s.sizes.cbMaximumMessage);
    record.assign(s.sizes.cbHeader + n + s.sizes.cbTrailer, '\0');
    std::memcpy(record.data() + s.sizes.cbHeader, bytes.data(), n);
    SecBuffer buffers[4] = {{s.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                            {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + s.sizes.cbHeader},
                            {s.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + s.sizes.cbHeader + n},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status;
    {
      std::lock_guard context(s.context_mutex);
      status = EncryptMessage(&s.context, 0, &desc, 0);
    }
    if (status != SEC_E_OK) {
      // Sealed in place, the record holds the plain bytes (the upgrade's bearer token among
      // them) only when sealing failed.
      SecureZeroMemory(record.data(), record.size());
      throw tls_error(kStreamBroken, status);
    }
    // The trailer may come out shorter than its room.
    s.send(std::string_view(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer));
    bytes.remove_prefix(n);
  }
}

std::size_t TlsClient::read(char* out, std::size_t size) {
  Session& s = *session_;
  s.open_records();
  const std::size_t n = std::min(size, s.plain.size() - s.plain_at);
  std::memcpy(out, s.plain.data() + s.plain_at, n);
  s.plain_at += n;
  return n;
}

void TlsClient::close_notify() noexcept {
  Session& s = *session_;
  try {
    std::scoped_lock both(s.writing, s.context_mutex);
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
    SecBufferDesc control_desc{SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(&s.context, &control_desc) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out};
    unsigned long attributes = 0;
    const SECURITY_STATUS status = InitializeSecurityContextW(&s.credentials, &s.context, s.name.data(), kContextFlags,
                                                              0, 0, nullptr, 0, nullptr, &out_desc, &attributes, nullptr);
    ContextBuffer token{out.pvBuffer};
    if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && out.cbBuffer > 0 && out.pvBuffer) {
      s.send(std::string_view(static_cast<const char*>(out.pvBuffer), out.cbBuffer));
    }
  } catch (...) {
  }
}

}  // namespace qb::main
