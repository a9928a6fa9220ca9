#include "base/error.h"
#include "call/customer_prompt.h"

namespace qb::call {

// There is no desktop to ask on outside Windows; the caller treats this as a refusal.
bool ask_customer_approval(const std::string&) { throw Error("고객 승인 창을 열 수 없습니다."); }

}  // namespace qb::call
