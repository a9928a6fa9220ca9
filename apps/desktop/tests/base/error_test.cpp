/*
 * Checks what an error carries: its message, the chain of causes in its two longer renderings, its
 * type and the system's code. Handlers tell kinds apart by type, so the tests also make sure that
 * matching text alone gives neither a kind nor a code.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(ErrorTest, RenderingsOfAMessageWithCauses) {
  // The second argument becomes a cause below the message, so wrapping this error gives a chain of
  // three texts.
  const Error inner("connection refused", std::string("os error 111"));
  const Error outer("서버 주소를 확인해 주세요.", inner);
  EXPECT_EQ(outer.message(), "서버 주소를 확인해 주세요.");
  EXPECT_EQ(outer.full(), "서버 주소를 확인해 주세요.: connection refused: os error 111");
  EXPECT_EQ(outer.diagnostic(),
            "서버 주소를 확인해 주세요.\n\nCaused by:\n    connection refused\n    os error 111");
  // Without causes both longer forms shrink to the bare message, with no heading for causes.
  EXPECT_EQ(Error("plain").diagnostic(), "plain");
  EXPECT_EQ(Error("plain").full(), "plain");
}

TEST(ErrorTest, KindsAreFoundByTypeAndNotByText) {
  // Handlers are tried from top to bottom, so the general Error stands after the two kinds.
  auto kind_of = [](auto&& thrower) -> std::string {
    try {
      thrower();
    } catch (const OperatorUnavailable&) {
      return "operator";
    } catch (const NetworkLost&) {
      return "network";
    } catch (const Error&) {
      return "other";
    }
    return "none";
  };
  EXPECT_EQ(kind_of([] { throw NetworkLost(); }), "network");
  EXPECT_EQ(kind_of([] { throw OperatorUnavailable(); }), "operator");
  // A plain message with a kind's text is neither kind.
  EXPECT_EQ(kind_of([] { throw Error(NetworkLost().message()); }), "other");
  EXPECT_EQ(NetworkLost().message(), "연결 서버와의 통신이 끊겼습니다.");
  EXPECT_EQ(NetworkLost().debug(), "NetworkLost");
  EXPECT_EQ(OperatorUnavailable().debug(), "OperatorUnavailable");
  EXPECT_EQ(OperatorUnavailable().full(),
            "상담원 인증이 만료되었거나 이용이 중지되었습니다. 계정을 확인한 뒤 다시 연결하세요.");
}

TEST(ErrorTest, FixedTextsOfTheConnectFlow) {
  const Error refused = error_server_unreachable(Error("연결이 거부되었습니다 (os error 10061)"));
  EXPECT_EQ(refused.message(), "연결 서버에 접속할 수 없습니다. 서버 설정과 실행 여부를 확인하세요.");
  EXPECT_EQ(refused.full(),
            "연결 서버에 접속할 수 없습니다. 서버 설정과 실행 여부를 확인하세요.: 연결이 거부되었습니다 (os error 10061)");
  // The condition is quoted between backticks exactly as passed.
  EXPECT_EQ(condition_failed("bytes.len() <= 2048").message(), "Condition failed: `bytes.len() <= 2048`");
}

TEST(ErrorTest, TheSystemsCodeStaysReachableUnderContext) {
  // The code is handed over as a number next to the text and is not read out of it.
  const Error timeout = Error::from_os("The operation timed out (os error 12002)", 12002);
  EXPECT_EQ(timeout.os_code(), 12002u);
  EXPECT_EQ(timeout.message(), "The operation timed out (os error 12002)");
  // Context over it keeps the code; text that only mentions a code carries none.
  EXPECT_EQ(error_server_unreachable(timeout).os_code(), 12002u);
  // Two layers of context lie above the code here, so the lookup has to follow the whole chain.
  EXPECT_EQ(Error("outer", Error("inner", timeout)).os_code(), 12002u);
  EXPECT_FALSE(Error("The operation timed out (os error 12002)").os_code());
  EXPECT_FALSE(Error("outer", std::string("os error 111")).os_code());
}

TEST(ErrorTest, FailedComparisonsShowBothNumbers) {
  EXPECT_EQ(comparison_failed("bytes.len() <= 2048", 3000, 2048).message(),
            "Condition failed: `bytes.len() <= 2048` (3000 vs 2048)");
  // The largest 64-bit value shows that the numbers are printed unsigned; as a signed number it
  // would read -1.
  EXPECT_EQ(comparison_failed("a == b", 0, UINT64_MAX).message(),
            "Condition failed: `a == b` (0 vs 18446744073709551615)");
}

}  // namespace
}  // namespace qb
