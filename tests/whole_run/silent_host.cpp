// silent_host: the installer process (start-up, front end, shutdown, exit code) around the
// Install engine with recorded stand-ins for its component installation steps, for the tests of
// the silent front end against the test back end and the store peer. Built a second time as
// window_host, with the installer's skin and icon embedded, for the tests that run the real
// window in a process of its own (on an X display). Tests copy it as CorvaneInstaller.exe. Its
// options are the installer's own.
#include <windows.h>

#include "boot/installer_process.h"
#include "engine_test/test_install.h"

int main() {
  const int code = RunInstallerProcess(GetModuleHandleW(nullptr), [](EngineKind kind, std::weak_ptr<IInstallNotify> notify)
                                                                       -> std::unique_ptr<InstallImpl> {
    if (kind != EngineKind::kInstall) return nullptr;
    return std::make_unique<engine_test::TestInstall>(std::move(notify));
  });
  ExitProcess(static_cast<UINT>(code));
}
