#include "boot/installer_process.h"

#include "boot/env_status.h"
#include "boot/initialize.h"
#include "common/identity/device_id_registry.h"
#include "common/base/logger.h"
#include "global_config.h"
#include "report/telvar_client.h"
#include "wrapper/install_silent.h"
#include "wrapper/install_window.h"

std::shared_ptr<InstallWrapper> MakeFrontEnd() {
  const GlobalConfig& config = GlobalConfig::Instance();
  // A silent run that finds a store client to repair gets the window all the same.
  if (config.install_config.Get().install_mode.value_or(0) == 2 && !NeedsReinstall())
    return std::make_shared<InstallSilent>();
  return std::make_shared<InstallWindow>();
}

int RunInstallerProcess(HINSTANCE instance, const EngineFactory& make_engine) {
  GlobalConfig& config = GlobalConfig::Instance();
  if (!Initialize(instance)) {
    Uninitialize();
    // A start-up that stops ends with 0, unless it stopped on a registry it cannot use.
    return config.install_error_code == kRegistryWriteFailed ? kRegistryWriteFailed : 0;
  }
  SaveDeviceIdToRegistry(TelvarClient::TelvarDeviceId());
  StartEnvStatusThread();
  std::shared_ptr<InstallWrapper> front_end = MakeFrontEnd();
  const EngineKind kind = ChooseEngine(config.ctrl_flags);
  if (kind != EngineKind::kNone) front_end->SetEngine(make_engine(kind, front_end));
  front_end->Exec();
  Uninitialize();
  const int code = config.install_error_code.load();
  if (front_end->EngineAbandoned()) {
    // The engine thread still runs on the engine, the configuration and the process's services:
    // end the process the way Windows does, without running any destructor under it.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  }
  front_end.reset();
  return code;
}
