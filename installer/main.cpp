// Entry point of CorvaneInstaller.exe: the process-wide objects built before it, then start-up,
// the run and shutdown. The exit code is the run's InstallErrorCode, 0 when start-up stopped.
#include <windows.h>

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

int RunInstaller(HINSTANCE instance) {
  const bool started = Initialize(instance);
  if (started) SaveDeviceIdToRegistry(TelvarClient::TelvarDeviceId());
  Uninitialize();
  return started ? GlobalConfig::Instance().install_error_code.load() : 0;
}

}  // namespace

int main() { ExitProcess(static_cast<UINT>(RunInstaller(GetModuleHandleW(nullptr)))); }
