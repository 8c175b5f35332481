// Entry point of CorvaneInstaller.exe: the process-wide objects built before it, then start-up,
// the run and shutdown. The exit code is the run's InstallErrorCode, 0 when start-up stopped (4
// when it stopped on an unusable registry).
#include <windows.h>

#include "boot/engine_choice.h"
#include "boot/env_status.h"
#include "boot/initialize.h"
#include "common/curl_global.h"
#include "common/device_id_registry.h"
#include "global_config.h"
#include "report/telvar_client.h"

namespace {

// Built before the entry point, in this order: the configuration (it parses the command line),
// then libcurl for the whole process, with no proxy taken from the environment.
const bool g_process_objects_built = [] {
  GlobalConfig::Instance();
  InitCurlGlobal();
  return true;
}();

}  // namespace

// Only the module instance is used: the configuration has read the command line already.
int WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (!Initialize(instance)) {
    Uninitialize();
    // A start-up that stops ends with 0, unless it stopped on a registry it cannot use.
    return GlobalConfig::Instance().install_error_code == kRegistryWriteFailed ? kRegistryWriteFailed : 0;
  }
  SaveDeviceIdToRegistry(TelvarClient::TelvarDeviceId());
  StartEnvStatusThread();
  GlobalConfig& config = GlobalConfig::Instance();
  ChooseEngine(config.ctrl_flags);
  Uninitialize();
  return config.install_error_code.load();
}

int main() { ExitProcess(static_cast<UINT>(WinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOWNORMAL))); }
