#include "common/report_params.h"

#include <windows.h>

#include "common/background_task.h"
#include "common/built_in_settings.h"
#include "common/graphic_info_detector.h"
#include "common/machine_facts.h"
#include "common/multi_inst.h"
#include "common/opengl_demo.h"
#include "common/registry_helper.h"
#include "common/reporter.h"
#include "common/security_software.h"
#include "common/text_util.h"
#include "common/vt_state_store.h"

namespace {

constexpr DWORD kWarmUpDelayMs = 500;

// Never destroyed: shutdown stops it, and a late start while the process exits must find it.
BackgroundTask& WarmUpTask() {
  static auto* task = new BackgroundTask;
  return *task;
}

std::wstring ProductKey() { return MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther); }

}  // namespace

void InitReportParams() {
  TelvarConfig config;
  config.upload_mode = 1;
  config.use_storage = true;
  config.uninit_wait_ms = 1000;
  param::InitTelvarConfig(config);
  param::Params params;
  param::InitStaticParams(params);
  param::Getters getters;
  param::InitVolatileParams(getters);
  corvane_report::Reporter::GetInstance().Init(config, params, getters);
  // Owned by the task, which shutdown stops and joins (StopBackgroundWork).
  WarmUpTask().Start(param::WarmUp);
}

namespace param {

void InitTelvarConfig(TelvarConfig& config) {
  config.app_key = built_in_settings::Get("telvar_app_key");
  config.debug = registry::ReadQword(HKEY_LOCAL_MACHINE, ProductKey(), L"DEV_enable_telvar_debug", 0) == 1;
  config.db_dir = WideToUtf8(MultiInst::GetInstance().GetUserDataPath(UserDataDir::kDb, true));
}

namespace {

// The Hyper-V and VT states; on Windows 7 the virtualisation probe records them.
void RecordVirtualisation() {
  if (IsWindows7()) return;
  const int hyperv = IsHyperVActive();
  registry::WriteQword(HKEY_LOCAL_MACHINE, ProductKey(), L"HyperVState", static_cast<std::uint64_t>(hyperv));
  if (hyperv == 1) {
    SaveVtState(1);
    return;
  }
  const int supported = IsCpuVirtualizationSupported();
  if (supported == -1) return;  // neither Intel nor AMD: no VT state
  SaveVtState(supported == 1 && IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED) ? 1 : 0);
}

}  // namespace

void WarmUp(std::stop_token stop) {
  if (!SleepUnlessStopped(kWarmUpDelayMs, stop)) return;
  RecordVirtualisation();
  GraphicInfoDetector::GetInstance().FetchOpenglInfo(stop);
}

void StopBackgroundWork() {
  WarmUpTask().Stop();
  GraphicInfoDetector::GetInstance().StopSecondCardTask();
  StopOpenglDemo();
  security_software::StopDetection();
}

}  // namespace param
