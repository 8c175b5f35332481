// Whether a file may be changed or replaced by anyone but the machine's administrators, read from
// the DACLs of the file and the folders above it.
// Used before the elevated installer loads a library from its own folder: a library that a
// non-elevated user can replace would run that user's code with the installer's rights.
// Stateless; any thread.
#pragma once

#include <string>

// True when an account other than SYSTEM, the Administrators group or TrustedInstaller may
// change, delete or re-own the file, add files to or delete files from its folder, or move or
// delete any folder above it up to the drive root (so that a look-alike path could take its
// place); also when a DACL on the way is null or cannot be read.
bool IsWritableByOthers(const std::wstring& path);
