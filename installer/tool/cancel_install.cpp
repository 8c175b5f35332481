/*
 * Starts the uninstaller from the store component's folder with the cancel and force switches,
 * after checking that it exists. Nothing is returned, so the caller cannot tell a start from a
 * missing program.
 */
#include "tool/cancel_install.h"

#include <windows.h>

#include "common/process/command_line.h"
#include "common/base/file_helper.h"
#include "common/base/logger.h"
#include "common/config/multi_inst.h"
#include "common/process/process_helper.h"

void Uninstall() {
  const std::wstring command_line = BuildCommandLine({{"cancel-install", "1"}, {"force-uninstall", "1"}});
  const std::wstring folder = MultiInst::GetInstance().GetComponentDir(ComponentType::kStore, false);
  const std::wstring program = folder + L"\\Uninstall.exe";
  if (!FileExists(program)) {
    LOG("uninstaller not exist.");
    return;
  }
  // A failed start is the uninstaller's loss only: the installer finishes either way.
  ShellExecuteRun(program, command_line, false, folder, SW_SHOWNORMAL, 0);
}
