// CreateProcessA: the ANSI texts converted to wide text, then CreateProcessW.
#include <optional>
#include <string>

#include "win32/code_pages.h"
#include "win32/process.h"

namespace {

// Null stays null; text that does not convert is refused rather than started half-read.
bool ToWide(LPCSTR text, std::optional<std::wstring>& wide) {
  // Leaves `wide` without a value, so null and "" stay distinct: Pointer gives null for the first
  // and a pointer to an empty string for the second.
  if (!text) return true;
  // A length of -1 counts the terminator too: "ab" needs 3 characters and is cut back to 2 below.
  // Even "" needs 1, so 0 can only mean failure.
  const int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (needed <= 0) return false;
  std::wstring converted(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, converted.data(), needed) != needed) return false;
  converted.pop_back();  // the converted terminator
  wide = std::move(converted);
  return true;
}

// The result points into the string held by `text`, which must live until the call that uses it
// returns. It is writable because CreateProcessW takes its command line that way.
LPWSTR Pointer(std::optional<std::wstring>& text) { return text ? text->data() : nullptr; }

}  // namespace

BOOL CreateProcessA(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                    LPVOID environment, LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                    LPPROCESS_INFORMATION process_information) {
  // Checked here because the fields are read below; the other arguments are left to
  // CreateProcessW.
  if (!startup_info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<std::wstring> application, line, directory;
  if (!ToWide(application_name, application) || !ToWide(command_line, line) ||
      !ToWide(current_directory, directory)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Desktop and title are not used by the starter, so they are not carried over.
  STARTUPINFOW wide_info{};
  wide_info.cb = sizeof wide_info;
  wide_info.dwX = startup_info->dwX;
  wide_info.dwY = startup_info->dwY;
  wide_info.dwXSize = startup_info->dwXSize;
  wide_info.dwYSize = startup_info->dwYSize;
  wide_info.dwXCountChars = startup_info->dwXCountChars;
  wide_info.dwYCountChars = startup_info->dwYCountChars;
  wide_info.dwFillAttribute = startup_info->dwFillAttribute;
  // The flags and the three handles have to travel together, as STARTF_USESTDHANDLES makes the
  // starter read those handles.
  wide_info.dwFlags = startup_info->dwFlags;
  wide_info.wShowWindow = startup_info->wShowWindow;
  wide_info.hStdInput = startup_info->hStdInput;
  wide_info.hStdOutput = startup_info->hStdOutput;
  wide_info.hStdError = startup_info->hStdError;
  // The environment block needs no conversion, since the starter refuses one that is not null.
  return CreateProcessW(Pointer(application), Pointer(line), process_attributes, thread_attributes, inherit_handles,
                       creation_flags, environment, Pointer(directory), &wide_info, process_information);
}
