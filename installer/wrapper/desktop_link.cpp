/*
 * Makes the desktop and start-menu links, reading unset link options as 1.
 */
#include "wrapper/desktop_link.h"

#include "common/config/once_mark.h"
#include "global_config.h"
#include "impl/shortcuts.h"

void ApplyDesktopLinkAfterInstall() {
  const GlobalConfig& config = GlobalConfig::Instance();
  const InstallConfig install = config.install_config.Get();
  const OnceMark desktop_mark(L"pckio.sdk.desktop_link.mark");
  // With the option at 0 but no link created, neither branch applies: no link is made and no mark
  // is set.
  if (config.desktop_link_created && install.create_desktop_link.value_or(1) == 0) {
    desktop_mark.Set();
  } else if (!desktop_mark.IsSet() && install.create_desktop_link.value_or(1) == 1) {
    CreateDesktopShortcut();
  }
  if (install.create_start_menu_link.value_or(1) == 1) CreateShortcut(WriteProgramsLink, 4);
}
