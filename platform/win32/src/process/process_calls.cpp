// Calls on existing processes: opening by id, ending, exit codes, image names, and this
// process's own end.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host_process.h"
#include "launch_environment.h"
#include "pidfd.h"
#include "process_object.h"
#include "win32/process.h"
#include "win32/system_root.h"

namespace fs = std::filesystem;

namespace {

// GetCurrentProcess gives a fixed pseudo handle rather than a table entry, so callers test for it
// before they try ProcessFor.
bool IsCurrentProcess(HANDLE process) { return process == GetCurrentProcess(); }

std::shared_ptr<platform::ProcessObject> ProcessFor(HANDLE process) {
  return platform::LookupHandleAs<platform::ProcessObject>(process);
}

// Writes the full exit code where our starter looks for it, when our starter asked for it.
void ReportExitCode(UINT exit_code) {
  const char* file = std::getenv(platform::kExitFileVariable);
  const char* starter = std::getenv(platform::kStarterPidVariable);
  // The parent check stops a grandchild that inherited the variables from writing over a file
  // meant for its parent's ending.
  if (!file || !*file || !starter || std::to_string(getppid()) != starter) return;
  // Written beside the target and renamed, so a reader sees either no new file or the complete
  // number. A failed write or close skips the rename.
  const std::string temp = std::string(file) + ".tmp";
  std::FILE* out = std::fopen(temp.c_str(), "w");
  if (!out) return;
  const bool written = std::fprintf(out, "%u\n", exit_code) > 0;
  if (std::fclose(out) == 0 && written) std::rename(temp.c_str(), file);
}

}  // namespace

HANDLE OpenProcess(DWORD, BOOL, DWORD process_id) {
  if (process_id == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto pid = static_cast<pid_t>(process_id);
  // A child of ours shares its existing object, which alone can collect the wait status and so
  // knows the exit code.
  if (auto child = platform::ProcessObject::FindChild(pid)) return platform::RegisterHandle(std::move(child));
  const int pidfd = platform::OpenPidfd(pid);
  if (pidfd < 0) {
    // No such process is reported as a bad parameter, the answer Windows gives for an unknown id.
    SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : platform::ErrorFromErrno(errno));
    return nullptr;
  }
  // Opened as a non-child: its end can be waited for through the pidfd, but its exit status can't
  // be collected.
  return platform::RegisterHandle(std::make_shared<platform::ProcessObject>(pid, pidfd, /*child=*/false, fs::path(),
                                                                            platform::host::ImagePath(pid)));
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  if (IsCurrentProcess(process)) {
    // As on Windows: the process ends at once with its other threads, and nothing of it is torn
    // down (no static destructors, no exit handlers) under a thread that may still run.
    ReportExitCode(exit_code);
    // _Exit does not flush stdio, so buffered output would be lost without this.
    std::fflush(nullptr);
    // The host keeps only the low 8 bits: code 259 ends as status 3, and the full value travels
    // through the exit file written above.
    std::_Exit(static_cast<int>(exit_code & 0xFF));
  }
  const auto object = ProcessFor(process);
  return object && object->Terminate(exit_code) ? TRUE : FALSE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (IsCurrentProcess(process)) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  const auto object = ProcessFor(process);
  if (!object) return FALSE;
  const auto code = object->ExitCode();
  // Empty when the process has ended but its code can't be known, as for a non-child that was not
  // terminated through this object.
  if (!code) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  *exit_code = *code;
  return TRUE;
}

DWORD GetProcessId(HANDLE process) {
  if (IsCurrentProcess(process)) return GetCurrentProcessId();
  const auto object = ProcessFor(process);
  return object ? static_cast<DWORD>(object->Pid()) : 0;
}

BOOL QueryFullProcessImageNameW(HANDLE process, DWORD, LPWSTR exe_name, PDWORD size) {
  if (!exe_name || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  fs::path image;
  if (IsCurrentProcess(process)) {
    image = platform::host::ImagePath(getpid());
  } else {
    const auto object = ProcessFor(process);
    if (!object) return FALSE;
    // The stored path is preferred because it still answers after the process has ended, when the
    // /proc link is gone.
    image = object->Image().empty() ? platform::host::ImagePath(object->Pid()) : object->Image();
  }
  if (image.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const std::wstring path = platform::WindowsPath(image);
  // On entry the size counts the terminator, on return it does not: a 10-character path needs room
  // for 11 and reports 10.
  if (path.size() + 1 > *size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(exe_name, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  *size = static_cast<DWORD>(path.size());
  return TRUE;
}

void ExitProcess(UINT exit_code) {
  // Reported before exit runs the static destructors and exit handlers, so the code is on file
  // even if one of them ends the process early.
  ReportExitCode(exit_code);
  std::exit(static_cast<int>(exit_code & 0xFF));
}
