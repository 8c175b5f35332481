// desktop_user: hands a web address or a text to the user at the desktop without the installer's
// elevated rights. The address goes to the system's "rundll32.exe url.dll,FileProtocolHandler",
// the text to the system's "clip.exe", each started by its full path with a restricted token
// (Administrators deny-only), so the browser and the clipboard owner run as the desktop user,
// never as an administrator. Blocking for at most kHelperWaitMs; any thread.
#pragma once

#include <windows.h>

#include <string>

namespace desktop_user {

inline constexpr DWORD kHelperWaitMs = 5000;
// Longer texts are not handed over.
inline constexpr std::size_t kMaxClipboardBytes = 16 * 1024;

// Opens `url` (UTF-8) in the user's browser, waiting for the helper at most kHelperWaitMs; false
// when the helper could not be started. The caller checks that it is a web address.
bool OpenUrl(const std::string& url);

// Puts `text` (UTF-8) on the clipboard as text; false when the helper did not take it.
bool CopyText(const std::string& text);

}  // namespace desktop_user
