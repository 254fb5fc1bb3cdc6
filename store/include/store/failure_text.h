// The system's failures in words a school's staff can read: a Spanish
// explanation first, and the system's own text after it, in parentheses, for
// whoever looks the failure up: "permiso denegado (sistema: Permission
// denied)". The engines' failures take the same form inside the store.
#pragma once

#include <string>

namespace store {

// An errno value (or a std::error_code of the generic or system category).
std::string systemFailure(int error);

}  // namespace store
