// The start toast: one two-line Windows toast through the toast kit, set up once per process
// under the app name "Halvex Kio安装器". Neither a failed set-up nor a failed show reaches the
// caller; each is one log line. Any thread (the engine thread calls it).
#pragma once

#include <wintoastlib.h>

#include <string>

// The store's display name, which the toast texts and the app name are made with.
inline constexpr wchar_t kStoreDisplayName[] = L"Halvex Kio";

namespace system_toast {

// The handler given with each toast: clicks and dismissals change nothing.
class WinToastHandler final : public WinToastLib::IWinToastHandler {
 public:
  void toastActivated() const override {}
  void toastActivated(int) const override {}
  void toastDismissed(WinToastDismissalReason) const override {}
  void toastFailed() const override {}
};

}  // namespace system_toast

// Shows the toast with `first_line` and `second_line`; the kit's set-up runs on the first call.
void ShowToast(const std::wstring& first_line, const std::wstring& second_line);
