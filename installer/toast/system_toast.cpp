/*
 * Shows a two-line toast, setting up the toast kit on first use and remembering the outcome for
 * the life of the process. Both failures end in the log.
 */
#include "toast/system_toast.h"

#include <fmt/xchar.h>

#include <mutex>

#include "common/base/logger.h"

namespace {

using WinToastLib::WinToast;
using WinToastLib::WinToastTemplate;

// The kit's set-up, once per process; whether it succeeded.
bool SetUpOnce() {
  static std::once_flag once;
  static bool initialized = false;
  // Threads arriving together wait here until the first has finished. A set-up that returns false
  // is not tried again, so later toasts are skipped too.
  std::call_once(once, [] {
    const std::wstring app = fmt::format(L"{}安装器", kStoreDisplayName);
    WinToast::instance()->setAppName(app);
    WinToast::instance()->setAppUserModelId(app);
    initialized = WinToast::instance()->initialize();
  });
  return initialized;
}

}  // namespace

void ShowToast(const std::wstring& first_line, const std::wstring& second_line) {
  if (!SetUpOnce()) {
    LOG("WinToast::initialize fail");
    return;
  }
  WinToastTemplate toast(WinToastTemplate::ImageAndText03);
  toast.setTextField(first_line, WinToastTemplate::FirstLine);
  toast.setTextField(second_line, WinToastTemplate::SecondLine);
  toast.setDuration(WinToastTemplate::Long);
  toast.setAudioOption(WinToastTemplate::Default);
  toast.setAudioPath(L"ms-winsoundevent:Notification.Default");
  // A negative result means no toast was shown.
  if (WinToast::instance()->showToast(toast, new system_toast::WinToastHandler) < 0) LOG("showToast fail");
}
