// Whether a file may be changed or replaced by anyone but the machine's administrators, read from
// the DACLs of the file and its folder.
// Used before the elevated installer loads a library from its own folder: a library that a
// non-elevated user can replace would run that user's code with the installer's rights.
// Stateless; any thread.
#pragma once

#include <string>

// True when an account other than SYSTEM, the Administrators group or TrustedInstaller may
// change, delete or re-own the file, or add files to or delete files from its folder; also when
// a DACL is null or cannot be read. The folders above are not read: where the installer runs
// from, they are either administrator-only or the user's own (and then the user's rights reach
// the file and its folder, which this already refuses).
bool IsWritableByOthers(const std::wstring& path);
