#include "main/connect_flow.h"

#include "base/error.h"

namespace qb::main {

Task<> run_signaling_session(ConnectOptions, SessionSender, SessionReceiver, StopReceiver,
                             std::optional<ViewerHandoverSender>) {
  // The signaling connection and the session are not part of this build yet.
  throw Error("이 빌드에는 지원 연결 기능이 없습니다.");
  co_return;
}

}  // namespace qb::main
