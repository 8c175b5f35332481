// CreatePipe, PeekNamedPipe and the handle inheritance flag.
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "pipe_end.h"
#include "win32/pipes.h"

// Makes both ends from one pipe2 call and registers each as its own handle. The output handles are
// written only once the pipe exists, so a failed call leaves the caller's variables untouched.
BOOL CreatePipe(PHANDLE read_pipe, PHANDLE write_pipe, LPSECURITY_ATTRIBUTES attributes, DWORD /*size: a hint*/) {
  if (!read_pipe || !write_pipe) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Close-on-exec: a child gets an end only as a standard handle, never by accident.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return platform::SetLastErrorFromErrno(), FALSE;
  // Null attributes mean not inheritable, and both ends get the same setting. A caller who wants
  // to pass on just one end changes the other afterwards through SetHandleInformation.
  const bool inheritable = attributes && attributes->bInheritHandle;
  auto read_end = std::make_shared<platform::pipes::PipeEnd>(fds[0], /*read_end=*/true);
  auto write_end = std::make_shared<platform::pipes::PipeEnd>(fds[1], /*read_end=*/false);
  read_end->SetInheritable(inheritable);
  write_end->SetInheritable(inheritable);
  *read_pipe = platform::RegisterHandle(std::move(read_end));
  *write_pipe = platform::RegisterHandle(std::move(write_end));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size, LPDWORD bytes_read, LPDWORD total_available,
                   LPDWORD bytes_left_this_message) {
  const auto end = platform::LookupHandleAs<platform::pipes::PipeEnd>(pipe);
  if (!end) return FALSE;
  // Zeroed first because both counts are copied out below even when Peek fails.
  DWORD copied = 0;
  DWORD available = 0;
  const BOOL ok = end->Peek(buffer, buffer_size, copied, available);
  // Each output pointer may be null, so a caller can ask for the available count alone.
  if (bytes_read) *bytes_read = copied;
  if (total_available) *total_available = available;
  if (bytes_left_this_message) *bytes_left_this_message = 0;  // byte stream: no messages
  return ok;
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
  const auto object = platform::LookupHandle(handle);
  if (!object) return FALSE;
  const auto descriptor = std::dynamic_pointer_cast<platform::HostDescriptorObject>(object);
  // Protection from closing can't be switched on, but a request to clear it passes: mask 2 with
  // flags 0 succeeds, mask 2 with flags 2 fails.
  if (!descriptor || ((mask & HANDLE_FLAG_PROTECT_FROM_CLOSE) && (flags & HANDLE_FLAG_PROTECT_FROM_CLOSE))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Only a bit named in the mask is changed; flags without their mask bit are ignored.
  if (mask & HANDLE_FLAG_INHERIT) descriptor->SetInheritable(flags & HANDLE_FLAG_INHERIT);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetHandleInformation(HANDLE handle, LPDWORD flags) {
  if (!flags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto object = platform::LookupHandle(handle);
  if (!object) return FALSE;
  // An object without a host descriptor reports no flags here, whereas SetHandleInformation
  // refuses it.
  const auto descriptor = std::dynamic_pointer_cast<platform::HostDescriptorObject>(object);
  *flags = descriptor && descriptor->Inheritable() ? HANDLE_FLAG_INHERIT : 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
