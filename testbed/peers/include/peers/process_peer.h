// Helpers for tests that start CorvaneProcessPeer.exe: its Windows path, starting it, and
// reading the report it writes when given --report.
#pragma once

#include "win32/global_memory.h"
#include "win32/process.h"
#include "win32/shell_execute.h"
#include "win32/token.h"
#include "win32/toolhelp.h"

#include <nlohmann/json.hpp>
#include <string>

namespace peer {

// Windows path (drive Z:) of the built peer.
std::wstring Path();
// The peer's command line: its quoted path, a blank and `arguments`.
std::wstring CommandLine(const std::wstring& arguments);
// Starts the peer with CreateProcessW; the test fails when that fails.
PROCESS_INFORMATION Start(const std::wstring& arguments);
void Close(PROCESS_INFORMATION& info);
// A zeroed STARTUPINFOW with its size set.
STARTUPINFOW Startup();
// The report of the process `pid`, waiting up to 10 s for it; null when none came.
nlohmann::json Report(DWORD pid);
// A Windows path in the current root for a stop file that does not exist yet.
std::wstring StopFile(const std::string& name);
void Touch(const std::wstring& windows_path);

}  // namespace peer
