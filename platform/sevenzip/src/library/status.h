// Filling a SevenZipStatus: the failure kind, the errno when there is one, and a message.
// Stateless; any thread.
#pragma once

#include <string_view>

#include "sevenzip/engine_api.h"

namespace sevenzip {

// Always returns false, so that a failing step can `return Fail(...)`.
bool Fail(SevenZipStatus& status, SevenZipFailure failure, std::string_view message, int sys_errno = 0);

}  // namespace sevenzip
