#include "common/process/command_output.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "common/base/scoped_handle.h"

namespace {

constexpr DWORD kWaitSliceMs = 50;
constexpr DWORD kChunkBytes = 1023;
// Exit code given to a command ended for running too long.
constexpr UINT kTimedOutExitCode = 1;
// How long an ended command may take to go, so its last writes are in the pipe when it is drained.
constexpr DWORD kTerminateWaitMs = 1000;

// Appends what the pipe holds now. Never blocks: a read asks only for bytes the peek reported.
void DrainPipe(HANDLE read_end, std::string& output) {
  char chunk[kChunkBytes];
  DWORD available = 0;
  while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    DWORD got = 0;
    if (!ReadFile(read_end, chunk, std::min(available, kChunkBytes), &got, nullptr) || got == 0) return;
    output.append(chunk, strnlen(chunk, got));
  }
}

}  // namespace

std::string RunCommandCaptureOutput(const std::string& command_line) {
  const ULONGLONG start = GetTickCount64();  // before the start: the command's time includes its start-up
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_handle = nullptr;
  HANDLE write_handle = nullptr;
  if (!CreatePipe(&read_handle, &write_handle, &inheritable, 0)) return {};
  const ScopedHandle read_end(read_handle);
  SetHandleInformation(read_handle, HANDLE_FLAG_INHERIT, 0);  // only the write end goes to the child

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdOutput = write_handle;
  startup.hStdError = write_handle;
  PROCESS_INFORMATION info{};
  std::string line = command_line;  // CreateProcessA may write into the command line
  const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr,
                                      nullptr, &startup, &info);
  // The child has its own copy; ours would keep the pipe open after the child is gone.
  CloseHandle(write_handle);
  if (!started) return {};
  const ScopedHandle process(info.hProcess);
  const ScopedHandle thread(info.hThread);

  std::string output;
  for (;;) {
    const bool ended = WaitForSingleObject(process.get(), kWaitSliceMs) != WAIT_TIMEOUT;
    DrainPipe(read_end.get(), output);  // after the end, this takes what was written just before it
    if (ended) break;
    if (GetTickCount64() - start >= kCommandOutputTimeLimitMs) {
      TerminateProcess(process.get(), kTimedOutExitCode);
      WaitForSingleObject(process.get(), kTerminateWaitMs);
      DrainPipe(read_end.get(), output);
      break;
    }
  }
  return output;
}
