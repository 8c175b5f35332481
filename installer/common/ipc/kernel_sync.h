// Mutex and semaphore primitives of the shared channels: create-or-open by name with the shared
// security attributes, lock with abandoned-mutex take-over, unlock and post. Failures are one
// line on a standard stream and a false or null result. Any thread.
#pragma once

#include <windows.h>

#include <string>

namespace ipc::sync {

// The process-wide attributes for channel objects: the user's elevated and non-elevated
// processes may open them; null (default security) when they could not be built.
SECURITY_ATTRIBUTES* security_attrs();

// Creates or opens; null on failure (with a notice). The name is UTF-8.
HANDLE open_mutex(const std::string& name);
HANDLE open_semaphore(const std::string& name);
// Waits without limit; an abandoned mutex is released and waited for again.
bool lock(HANDLE mutex);
bool unlock(HANDLE mutex);
bool post(HANDLE semaphore, LONG count);

}  // namespace ipc::sync
