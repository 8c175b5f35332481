// Where the virtualisation state is recorded for the report parameters: HKLM, product key,
// REG_QWORD "VtState" (the int32 state sign-extended). Any thread.
#pragma once

namespace param {

// True when the write succeeded.
bool SaveVtState(int state);

}  // namespace param
