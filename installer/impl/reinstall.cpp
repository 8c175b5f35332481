/*
 * Makes one attempt to bring an installed store client back to normal mode, using the configured
 * link and display choices. The start notices go out before anything can fail, the end notices
 * only after a successful switch.
 */
#include "impl/reinstall.h"

#include <windows.h>

#include <objbase.h>

#include "common/base/file_helper.h"
#include "common/base/logger.h"
#include "common/base/text_util.h"
#include "global_config.h"
#include "impl/normal_mode.h"

int Reinstall::Main() {
  NotifyStart();
  NotifyInstallStart();
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // A COM failure is only logged and the switch is still tried; CoUninitialize is then skipped,
  // since only a successful initialisation may be balanced.
  if (FAILED(com)) LOG("CoInitialize failed {}", com);
  GlobalConfig& config = GlobalConfig::Instance();
  const InstallConfig install = config.install_config.Get();
  // Value 1 shows tray and main window, 3 shows neither, any other value the main window alone; an
  // absent value counts as 1.
  const int pullup = install.pullup_type.value_or(1);
  NormalModeOptions options;
  options.create_desktop_link = install.create_desktop_link.value_or(0) == 1;
  options.create_start_menu_link = install.create_start_menu_link.value_or(0) == 1;
  options.show_options.show_tray = pullup == 1;
  options.show_options.show_main_window = pullup != 3;
  const bool switched = SwitchToNormalMode(Utf8ToWide(install.corvane_main_version.value_or("")), options);
  if (SUCCEEDED(com)) CoUninitialize();
  if (!switched) {
    // The run must not end as a success: the store's UI library is what it could not make.
    if (config.install_error_code == kInstallOk) {
      config.install_error_code = kExpectedFileMissing;
      config.error_message.Set(WideToUtf8(PathFileName(GetStoreUiDllPath())));
    }
    return BadExit("switch to normal mode fail");
  }
  NotifyInstallEnd();
  NotifyComplete();
  return 0;
}
