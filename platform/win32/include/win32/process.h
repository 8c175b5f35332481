// Processes: starting programs from Windows command lines, waiting for them, their 32-bit exit
// codes, ending them and opening them by id.
//
// A command line is split by the CommandLineToArgvW rules and the program is started without a
// shell (posix_spawn); its path is a Windows path mapped by platform::HostPath, so a host
// executable (drive Z:) runs as is and a product executable copied into a drive keeps its name.
// The child sees the exact command line through GetCommandLineW.
//
// Exit codes are 32-bit: a program of ours that ends through ExitProcess writes its full code to
// a file its starter named in the child's environment (under <root>/proc/), and the starter takes
// that code when its low byte matches the process status; any other program's code is its 8-bit
// status, and a death by signal maps to the matching Windows status (SIGSEGV: 0xC0000005).
//
// A process handle is a WaitableObject over a pidfd (WaitForSingleObject polls it, no sleeping).
// Children whose handles are all closed before they end are reaped later by the next start or
// close, so no zombie outlives the starter's next call. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "win32/base.h"

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD CREATE_BREAKAWAY_FROM_JOB = 0x01000000;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

inline constexpr DWORD PROCESS_NAME_NATIVE = 0x00000001;

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

// With STARTF_USESTDHANDLES and inherit_handles, each inheritable file or pipe handle in
// hStdInput/hStdOutput/hStdError becomes the child's matching standard handle; a missing or
// non-inheritable one leaves that handle on the null device.
BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                    LPVOID environment, LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                    LPPROCESS_INFORMATION process_information);
// As CreateProcessW, with the identity of `token` (from OpenProcessToken or CreateRestrictedToken):
// the child's own elevation query answers as the token does.
BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR application_name, LPWSTR command_line,
                          LPSECURITY_ATTRIBUTES process_attributes, LPSECURITY_ATTRIBUTES thread_attributes,
                          BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                          LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                          LPPROCESS_INFORMATION process_information);

// As CreateProcessW, with texts in the ANSI code page.
BOOL CreateProcessA(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                    LPVOID environment, LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                    LPPROCESS_INFORMATION process_information);

HANDLE OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id);
BOOL TerminateProcess(HANDLE process, UINT exit_code);
// STILL_ACTIVE (259) while the process runs. The code of a process this one did not start is
// unknown once it has ended: FALSE with ERROR_NOT_SUPPORTED.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
DWORD GetProcessId(HANDLE process);
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exe_name, PDWORD size);

// Ends this process with a 32-bit exit code that the starter reads in full.
[[noreturn]] void ExitProcess(UINT exit_code);

// The entry point a Windows program defines; platform_winmain's main calls it and ends the process
// through ExitProcess with its result.
int WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show_command);

// The command line this process was started with (as the starter wrote it when started through
// the platform, else rebuilt from argv with Windows quoting). Valid for the process lifetime.
LPWSTR GetCommandLineW();

// Splits a command line by the Windows rules. The array and its strings are one block that the
// caller frees with LocalFree. An empty command line gives the executable's path alone.
LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* argument_count);

namespace platform {

// The identity a child starts with: ours, a restricted (never elevated) one, or elevated ("runas").
enum class ChildElevation { kInherit, kRestricted, kElevated };

// Host descriptors a child gets as standard input, output and error; -1 gives it the null device.
struct StandardDescriptors {
  int input = -1;
  int output = -1;
  int error = -1;
};

// Starts `command_line` (a Windows command line; the program is `application` when not empty,
// else its first argument) in `directory` (empty: ours), with `standard` as its standard handles
// (null: ours). Returns the process handle, or null with the last error set. Shared by
// CreateProcess* and ShellExecuteEx*.
HANDLE StartProcess(std::wstring_view application, std::wstring_view command_line, std::wstring_view directory,
                    ChildElevation elevation, const StandardDescriptors* standard = nullptr);

// Windows quoting of one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring QuoteArgument(std::wstring_view argument);

}  // namespace platform
