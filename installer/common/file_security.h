// Whether a file may be changed by anyone but the machine's administrators, read from its DACL.
// Used before the elevated installer loads a library from its own folder: a library that a
// non-elevated user can replace would run that user's code with the installer's rights.
// Stateless; any thread.
#pragma once

#include <string>

// True when an entry of the file's DACL lets an account other than SYSTEM, the Administrators
// group or TrustedInstaller write, delete or re-own the file, when the DACL is null, and when
// the security information cannot be read.
bool IsWritableByOthers(const std::wstring& path);
