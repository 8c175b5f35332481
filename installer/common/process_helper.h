// Process helpers shared by every subsystem: starting programs through the shell and waiting for
// them, starting a program de-elevated with a restricted token, registering a COM server through
// the system's "regsvr32", finding running processes by executable name, and removing the
// virtualisation probe's driver service. Each call opens and closes its own handles (except the
// process handles OpenProcessesByName returns). Free functions; any thread may call them; the
// waiting ones block the calling thread.
#pragma once

#include <windows.h>

#include <stop_token>
#include <string>
#include <vector>

#include "common/named_mutex.h"  // the held mutexes belong to the same family of helpers

// How long a start of a system program may run before it is ended and counted as failed.
inline constexpr DWORD kSystemProgramTimeoutMs = 60000;

// Starts `file` with the verb "open" and no error dialogs; `process` gets its handle (the caller
// closes it; null when the start gave none). 0, or the Win32 error of a failed start.
DWORD ShellExecuteStart(const std::wstring& file, const std::wstring& parameters, const std::wstring& folder, BYTE show,
                        HANDLE& process);
// Starts `file` as ShellExecuteStart does. With `wait`, waits up to
// `timeout_ms` (INFINITE: no limit) and returns the exit code (STILL_ACTIVE when it still runs;
// it is left running); without, returns 0 once started. A failed start returns its Win32 error.
DWORD ShellExecuteRun(const std::wstring& file, const std::wstring& parameters, bool wait, const std::wstring& folder,
                      BYTE show, DWORD timeout_ms);
// ShellExecuteRun waiting up to 5000 ms, shown normally.
DWORD ShellExecuteAndWait(const std::wstring& file, const std::wstring& parameters, const std::wstring& folder);

// Starts `"program" arguments` with a restricted token (Administrators deny-only, no
// privileges), waits up to 5000 ms and stores the exit code (STILL_ACTIVE when it still runs) in
// `exit_code` when given. 0, or the Win32 error that stopped it (2 when nothing is at `program`).
DWORD CreateProcessNonElevated(const std::wstring& program, const std::wstring& arguments, DWORD* exit_code);

// How CreateProcessNonElevated starts and waits.
struct NonElevatedStart {
  std::wstring folder;          // working folder; empty: the caller's
  bool hidden = false;          // start with its window hidden
  DWORD wait_ms = 5000;
  bool end_on_timeout = false;  // end a program still running after wait_ms (exit code STILL_ACTIVE)
  HANDLE standard_input = nullptr;  // an inheritable handle the program reads as standard input
  std::stop_token stop;  // a stop ends the wait early, as the time-out does
};
DWORD CreateProcessNonElevated(const std::wstring& program, const std::wstring& arguments, DWORD* exit_code,
                               const NonElevatedStart& start);

// The system folder ("C:\Windows\System32"), whose programs are started by their full path: a
// program of that name found on the search path could be anyone's. Empty when it cannot be read.
std::wstring GetSystemFolder();

// Runs "<system folder>\regsvr32.exe /s "<library>"" hidden and returns its exit code; 0xFFFFFFFF
// when it cannot be started, or when it runs longer than kSystemProgramTimeoutMs (it is ended).
DWORD RegisterComServer(const std::wstring& library_path);

// Handles (PROCESS_ALL_ACCESS) of every running process with this executable file name, compared
// without regard to case, in list order; the caller closes them.
std::vector<HANDLE> OpenProcessesByName(const std::wstring& exe_name);
// Id of the first running process with this executable file name, 0 when none.
DWORD FindProcessId(const std::wstring& exe_name);

// Stops and deletes the service "GET_VT"; true when it existed.
bool DeleteVtProbeService();
