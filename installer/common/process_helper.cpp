/*
 * Starts other programs in three ways and looks up running ones. ShellExecuteRun and
 * ShellExecuteAndWait build on ShellExecuteStart and leave the start to the shell;
 * CreateProcessNonElevated starts a program under a cut-down copy of this process's token;
 * RegisterComServer runs the system's registration program and ends it when it takes too long. The
 * name searches share ForEachProcessNamed, which walks one snapshot. Process handles opened here
 * are closed here, except those that ShellExecuteStart and OpenProcessesByName pass to the caller.
 */
#include "common/process_helper.h"

#include <windows.h>
#include <tlhelp32.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <functional>

#include "common/file_helper.h"
#include "common/logger.h"
#include "common/scoped_handle.h"
#include "common/text_util.h"

namespace {

constexpr DWORD kShellWaitMs = 5000;
constexpr DWORD kStartFailed = 0xFFFFFFFF;

// Calls `visit` with the id of each running process named `exe_name` until it returns false.
void ForEachProcessNamed(const std::wstring& exe_name, const std::function<bool(DWORD)>& visit) {
  // The list is fixed when the snapshot is taken: a listed process may have ended by the time its
  // id is used.
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (EqualsNoCase(entry.szExeFile, exe_name) && !visit(entry.th32ProcessID)) break;
  }
  CloseHandle(snapshot);
}

// WaitForSingleObject on `process` that a stop also ends (as WAIT_TIMEOUT): without a stop to
// watch it is one wait, else short waits that look at the stop in between. Kernel waits run on
// real time, so the steps count the time waited.
DWORD WaitUnlessStopped(HANDLE process, DWORD wait_ms, const std::stop_token& stop) {
  if (!stop.stop_possible()) return WaitForSingleObject(process, wait_ms);
  constexpr DWORD kStepMs = 50;
  // With wait_ms 120 the steps are 50, 50 and 20. With INFINITE the sum is not read, so it may
  // wrap; with 0 the loop is skipped.
  for (DWORD waited = 0; wait_ms == INFINITE || waited < wait_ms;) {
    if (stop.stop_requested()) return WAIT_TIMEOUT;
    const DWORD step = wait_ms == INFINITE ? kStepMs : std::min(kStepMs, wait_ms - waited);
    const DWORD result = WaitForSingleObject(process, step);
    if (result != WAIT_TIMEOUT) return result;
    waited += step;
  }
  return WAIT_TIMEOUT;
}

}  // namespace

std::wstring GetSystemFolder() {
  wchar_t buffer[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  // A buffer that is too small yields the needed size instead of the copied length, hence the
  // upper bound.
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

DWORD ShellExecuteStart(const std::wstring& file, const std::wstring& parameters, const std::wstring& folder, BYTE show,
                        HANDLE& process) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = show;
  process = nullptr;
  if (!ShellExecuteExW(&info)) return GetLastError();
  // May be null although the start succeeded, for example when a program already running takes the
  // file; otherwise the caller must close it.
  process = info.hProcess;
  return ERROR_SUCCESS;
}

DWORD ShellExecuteRun(const std::wstring& file, const std::wstring& parameters, bool wait, const std::wstring& folder,
                      BYTE show, DWORD timeout_ms) {
  HANDLE started = nullptr;
  if (const DWORD error = ShellExecuteStart(file, parameters, folder, show, started); error != ERROR_SUCCESS)
    return error;
  const ScopedHandle process(started);
  if (!wait || !process.valid()) return 0;
  WaitForSingleObject(process.get(), timeout_ms);
  DWORD exit_code = 0;
  // If the time ran out, the program keeps running and its code reads STILL_ACTIVE (259).
  GetExitCodeProcess(process.get(), &exit_code);
  return exit_code;
}

DWORD ShellExecuteAndWait(const std::wstring& file, const std::wstring& parameters, const std::wstring& folder) {
  return ShellExecuteRun(file, parameters, true, folder, SW_SHOWNORMAL, kShellWaitMs);
}

DWORD CreateProcessNonElevated(const std::wstring& program, const std::wstring& arguments, DWORD* exit_code) {
  return CreateProcessNonElevated(program, arguments, exit_code, NonElevatedStart{});
}

// Returns a Win32 error when the start fails and 0 once the program was started, whatever it does
// afterwards; exit_code is written only in the second case.
DWORD CreateProcessNonElevated(const std::wstring& program, const std::wstring& arguments, DWORD* exit_code,
                               const NonElevatedStart& start) {
  if (!FileExists(program)) return ERROR_FILE_NOT_FOUND;

  HANDLE token_handle = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY | READ_CONTROL,
                        &token_handle)) {
    return GetLastError();
  }
  const ScopedHandle token(token_handle);
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                0, &administrators)) {
    return ERROR_OUTOFMEMORY;
  }
  SID_AND_ATTRIBUTES deny_only{administrators, 0};
  HANDLE restricted_handle = nullptr;
  // The Administrators SID becomes deny-only, so it can still refuse access but no longer grant
  // it, and DISABLE_MAX_PRIVILEGE drops every privilege except SeChangeNotifyPrivilege.
  const BOOL made =
      CreateRestrictedToken(token.get(), DISABLE_MAX_PRIVILEGE, 1, &deny_only, 0, nullptr, 0, nullptr, &restricted_handle);
  // Saved before FreeSid, which could overwrite the last error.
  const DWORD make_error = GetLastError();
  FreeSid(administrators);
  if (!made) return make_error;
  const ScopedHandle restricted(restricted_handle);

  // Held in a writable string because CreateProcessAsUserW takes a mutable command line. The
  // program is quoted here; quoting the arguments is up to the caller.
  std::wstring command_line = fmt::format(L"\"{}\" {}", program, arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (start.hidden) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  // Only the given standard input is handed down; the program's output goes nowhere.
  const BOOL inherit = start.standard_input != nullptr;
  if (inherit) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = start.standard_input;
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessAsUserW(restricted.get(), program.c_str(), command_line.data(), nullptr, nullptr, inherit, 0, nullptr,
                            start.folder.empty() ? nullptr : start.folder.c_str(), &startup, &info)) {
    return GetLastError();
  }
  const ScopedHandle process(info.hProcess);
  const ScopedHandle thread(info.hThread);
  // A requested stop comes back as WAIT_TIMEOUT too, so end_on_timeout ends the program in both
  // cases; without it the program runs on.
  if (WaitUnlessStopped(process.get(), start.wait_ms, start.stop) == WAIT_TIMEOUT && start.end_on_timeout) {
    // With STILL_ACTIVE as its exit code, a program ended here reads as 259, the same as one still
    // running.
    TerminateProcess(process.get(), STILL_ACTIVE);
    WaitForSingleObject(process.get(), INFINITE);
  }
  if (exit_code) {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.get(), &code);
    *exit_code = code;
  }
  return 0;
}

DWORD RegisterComServer(const std::wstring& library_path) {
  // The system's own program by its full path: a "regsvr32" found on the search path could be
  // anyone's.
  const std::wstring folder = GetSystemFolder();
  if (folder.empty()) {
    LOG("register com server {}: no system folder", WideToUtf8(library_path));
    return kStartFailed;
  }
  const std::wstring program = folder + L"\\regsvr32.exe";
  std::wstring command_line = fmt::format(L"\"{}\" /s \"{}\"", program, library_path);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    LOG("register com server {}: start failed, error {}", WideToUtf8(library_path), GetLastError());
    return kStartFailed;
  }
  // Stays kStartFailed if the wait does not see the program end, so the caller gets the same value
  // for a failed start and a timeout.
  DWORD exit_code = kStartFailed;
  if (WaitForSingleObject(process.hProcess, kSystemProgramTimeoutMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &exit_code);
  } else {
    // A registration that hangs must not hang the installer with it.
    TerminateProcess(process.hProcess, kStartFailed);
    WaitForSingleObject(process.hProcess, kSystemProgramTimeoutMs);
    LOG("register com server {}: no end within {} ms, ended", WideToUtf8(library_path), kSystemProgramTimeoutMs);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exit_code;
}

// The caller must close each handle. Processes that refuse full access are left out, so fewer
// handles than running processes can come back.
std::vector<HANDLE> OpenProcessesByName(const std::wstring& exe_name) {
  std::vector<HANDLE> handles;
  if (exe_name.empty()) return handles;
  ForEachProcessNamed(exe_name, [&](DWORD pid) {
    if (const HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid)) handles.push_back(process);
    return true;
  });
  return handles;
}

// The first match in snapshot order, or 0 when there is none.
DWORD FindProcessId(const std::wstring& exe_name) {
  DWORD found = 0;
  ForEachProcessNamed(exe_name, [&](DWORD pid) {
    found = pid;
    return false;
  });
  return found;
}

// True means that the service was found and opened; the results of the stop and the delete do not
// enter into it.
bool DeleteVtProbeService() {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  const SC_HANDLE service = OpenServiceW(manager, L"GET_VT", SERVICE_ALL_ACCESS);
  if (!service) {
    CloseServiceHandle(manager);
    return false;
  }
  SERVICE_STATUS status{};
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  // This only marks the service: it goes away once it has stopped and its open handles are closed,
  // hence the stop before and the closes after.
  DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return true;
}
