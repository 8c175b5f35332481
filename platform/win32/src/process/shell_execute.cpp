/*
 * Opens a file or URL the way the Windows shell does. ShellExecuteExW checks the verb, then sends
 * a URL to the journal and, if the root's settings allow it, to the host's opener, and sends
 * anything else to StartProcess as a program. The outcome is reported both through the last error
 * and through hInstApp, and ShellExecuteW is a thin wrapper that returns the latter.
 */
#include "win32/shell_execute.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cwctype>
#include <string>

#include "command_line.h"
#include "win32/journal.h"
#include "win32/process.h"
#include "win32/system_root.h"
#include "win32/token.h"
#include "win32/wide.h"

extern char** environ;

namespace {

constexpr DWORD kErrorNoAssociation = 1155;  // ERROR_NO_ASSOCIATION

// "scheme:..." with a scheme of two or more characters (one letter and a colon is a drive).
std::wstring UrlScheme(std::wstring_view file) {
  const auto colon = file.find(L':');
  if (colon == std::wstring_view::npos || colon < 2 || !std::iswalpha(file[0])) return {};
  for (std::size_t i = 1; i < colon; ++i)
    if (!std::iswalnum(file[i]) && file[i] != L'+' && file[i] != L'-' && file[i] != L'.') return {};
  std::wstring scheme(file.substr(0, colon));
  for (auto& c : scheme) c = static_cast<wchar_t>(std::towlower(c));
  return scheme;
}

// Hands the URL to the desktop's opener as one argument, and reaps the opener.
void OpenOnHost(const std::string& url) {
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // No shell is involved, so special characters in the URL are not interpreted. The call blocks
  // until the opener exits, and a failed spawn is ignored.
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
}

// Reports success whether or not anything opens on the host: the journal entry is made for every
// URL, but only web and mail schemes are passed on, and only with the setting at "true".
BOOL OpenUrl(SHELLEXECUTEINFOW* info, const std::wstring& scheme) {
  const std::string url = platform::WideToUtf8(info->lpFile);
  platform::journal::Record("url_opened", {{"url", url},
                                           {"verb", platform::WideToUtf8(info->lpVerb ? info->lpVerb : L"")},
                                           {"elevated", platform::CurrentProcessElevated()}});
  const bool web = scheme == L"http" || scheme == L"https" || scheme == L"mailto";
  if (web && platform::SystemRoot::Get().Setting("open_urls_on_host", "false") == "true") OpenOnHost(url);
  // ShellExecute callers take a value above 32 as success; there is no real instance behind it.
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
  info->hProcess = nullptr;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Turns the last error of StartProcess into the small codes that hInstApp carries on failure. A
// missing working folder counts as a missing path, and an error without a case, such as
// ERROR_BAD_EXE_FORMAT, becomes SE_ERR_NOASSOC.
INT_PTR ShellErrorFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY: return SE_ERR_OOM;
    default: return SE_ERR_NOASSOC;
  }
}

}  // namespace

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared first, so that a caller sees no stale handle after a failure or when none was asked
  // for.
  info->hProcess = nullptr;
  const std::wstring verb = info->lpVerb ? info->lpVerb : L"";
  const bool runas = platform::EqualsNoCase(verb, L"runas");
  if (!verb.empty() && !runas && !platform::EqualsNoCase(verb, L"open")) {
    info->hInstApp = reinterpret_cast<HINSTANCE>(SE_ERR_NOASSOC);
    SetLastError(kErrorNoAssociation);
    return FALSE;
  }
  const std::wstring file = info->lpFile ? info->lpFile : L"";
  // Comes before the program start, so a URL goes to OpenUrl even with the "runas" verb, which
  // then only shows in the journal.
  if (const std::wstring scheme = UrlScheme(file); !scheme.empty()) return OpenUrl(info, scheme);

  std::wstring line = platform::QuoteProgram(file);
  if (info->lpParameters && *info->lpParameters) line += L" " + std::wstring(info->lpParameters);
  const HANDLE process = file.empty() ? nullptr
                                      : platform::StartProcess(file, line, info->lpDirectory ? info->lpDirectory : L"",
                                                               runas ? platform::ChildElevation::kElevated
                                                                     : platform::ChildElevation::kInherit);
  if (!process) {
    // StartProcess was not called for an empty file, so the last error has to be set here before
    // it is translated.
    if (file.empty()) SetLastError(ERROR_FILE_NOT_FOUND);
    info->hInstApp = reinterpret_cast<HINSTANCE>(ShellErrorFor(GetLastError()));
    return FALSE;
  }
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
    info->hProcess = process;
  } else {
    // Closing the handle does not end the program; ReapOrphans collects it during a later start.
    CloseHandle(process);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = hwnd;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = show;
  // The result can be ignored because hInstApp is filled in either way. With fMask at 0 no process
  // handle comes back that would need closing.
  ShellExecuteExW(&info);
  return info.hInstApp;
}
