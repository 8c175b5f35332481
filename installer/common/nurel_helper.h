// nurel_helper: the Nurel identifier, the 36-character device identifier that the maker's
// identifier library issues. init initialises the library once per process (first with the
// machine identifier as parameter from the installer's own folder, then without parameters from
// the executable's folder); GetNurel36 returns the identifier once the library has delivered it,
// else the empty text (and asks again on the next call). GetNurel36Within bounds the wait: the
// library is asked on a thread of its own, so a library that hangs delays a caller once, by at
// most the bound, and never blocks later callers. That thread cannot be joined (the library may
// never return); it uses only the never-destroyed state and library and the inputs the caller
// gathered for it, so it may outlive shutdown. Any thread.
#pragma once

#include <windows.h>

#include <string>

namespace nurel_helper {

// True when the library is initialised (now or earlier).
bool init();
// The identifier, or empty while the library has not delivered one. Calls into the library on
// the caller's thread.
std::string GetNurel36();
// GetNurel36 with a bound: waits at most `wait_ms` for an answer that a call started now, or
// earlier and still within its own bound, gives; empty when none came in time.
std::string GetNurel36Within(DWORD wait_ms);

}  // namespace nurel_helper
