#include "common/process/desktop_user.h"

#include "common/base/file_helper.h"
#include "common/base/logger.h"
#include "common/process/process_helper.h"
#include "common/base/scoped_handle.h"
#include "common/base/text_util.h"

namespace desktop_user {

bool OpenUrl(const std::string& url) {
  const std::wstring system = GetSystemFolder();
  if (system.empty()) return false;
  // One quoted argument: a quote inside the address is percent-encoded, as a URL allows.
  const std::wstring argument = L"url.dll,FileProtocolHandler \"" + Utf8ToWide(ReplaceAll(url, "\"", "%22")) + L"\"";
  // The helper hands the address over and ends: waiting for it keeps the order of what is opened.
  NonElevatedStart start;
  start.wait_ms = kHelperWaitMs;
  const DWORD error = CreateProcessNonElevated(JoinPath(system, L"rundll32.exe"), argument, nullptr, start);
  if (error != 0) LOG("open url as the desktop user failed: {}", error);
  return error == 0;
}

bool CopyText(const std::string& text) {
  const std::wstring system = GetSystemFolder();
  if (system.empty() || text.size() > kMaxClipboardBytes) return false;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_handle = nullptr;
  HANDLE write_handle = nullptr;
  if (!CreatePipe(&read_handle, &write_handle, &inheritable, static_cast<DWORD>(kMaxClipboardBytes))) return false;
  const ScopedHandle read_end(read_handle);
  {
    // The whole text fits the pipe: it is written, and the pipe closed, before the helper starts.
    const ScopedHandle write_end(write_handle);
    const std::string ansi = WideToAnsi(Utf8ToWide(text));
    DWORD written = 0;
    if (!WriteFile(write_end.get(), ansi.data(), static_cast<DWORD>(ansi.size()), &written, nullptr) ||
        written != ansi.size()) {
      return false;
    }
  }
  NonElevatedStart start;
  start.hidden = true;
  start.wait_ms = kHelperWaitMs;
  start.end_on_timeout = true;
  start.standard_input = read_end.get();
  DWORD exit_code = STILL_ACTIVE;
  const DWORD error = CreateProcessNonElevated(JoinPath(system, L"clip.exe"), L"", &exit_code, start);
  if (error != 0 || exit_code != 0) LOG("clipboard as the desktop user failed: {} {}", error, exit_code);
  return error == 0 && exit_code == 0;
}

}  // namespace desktop_user
