// Entry point of CorvaneInstaller.exe: the process-wide objects built before it, then the run
// with the product's engines. The exit code is the run's InstallErrorCode, 0 when start-up
// stopped (4 when it stopped on an unusable registry).
#include <windows.h>

#include "boot/installer_process.h"
#include "common/http/curl_global.h"
#include "common/data/app_detail_cache.h"
#include "global_config.h"
#include "impl/install.h"
#include "impl/reinstall.h"

namespace {

// Built before the entry point, in this order: the configuration (it parses the command line),
// then libcurl for the whole process, with no proxy taken from the environment, then the memory
// cache of the app-detail lookup. The held-mutex registry is built by its own file's initialiser.
const bool g_process_objects_built = [] {
  GlobalConfig::Instance();
  InitCurlGlobal();
  AppDetailCache::Instance();
  return true;
}();

std::unique_ptr<InstallImpl> MakeEngine(EngineKind kind, std::weak_ptr<IInstallNotify> notify) {
  switch (kind) {
    case EngineKind::kInstall: return std::make_unique<Install>(std::move(notify));
    case EngineKind::kReinstall: return std::make_unique<Reinstall>(std::move(notify));
    case EngineKind::kNone: break;
  }
  return nullptr;
}

}  // namespace

// Only the module instance is used: the configuration has read the command line already.
int WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return RunInstallerProcess(instance, MakeEngine); }
