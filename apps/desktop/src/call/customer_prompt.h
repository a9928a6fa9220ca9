// The question to the customer in the console modes: a topmost Yes/No message box.
#pragma once

#include <string>

namespace qb::call {

// Shows the question with the caption "Quillbeam · 고객 승인", No as the default; true exactly
// when the customer chooses Yes. Blocks the calling thread until then.
bool ask_customer_approval(const std::string& question);

}  // namespace qb::call
