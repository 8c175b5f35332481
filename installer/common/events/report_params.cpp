/*
 * Fills in the reporter's settings, parameters and getters before handing them over in one call,
 * then leaves further probing to a detached thread. That thread passes nothing back directly: it
 * writes HyperVState to the registry, where a getter looks for it at each event, so events sent
 * before the write see the older value or none. WarmUp and StopWarmUp share one mutex and one
 * flag.
 */
#include "common/events/report_params.h"

#include <windows.h>

#include <mutex>
#include <thread>

#include "common/base/built_in_settings.h"
#include "common/probes/graphic_info_detector.h"
#include "common/probes/machine_facts.h"
#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "common/reporting/reporter.h"
#include "common/base/text_util.h"
#include "common/probes/vt_state_store.h"

namespace {

constexpr DWORD kWarmUpDelayMs = 500;

// The warm-up thread's hold on the process: never destroyed, since the detached thread may wake
// after process exit has begun.
struct WarmUpState {
  std::mutex mutex;
  bool stopped = false;
};

WarmUpState& WarmUpShared() {
  static auto* state = new WarmUpState;
  return *state;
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
  static std::once_flag warm_up_started;
  std::call_once(warm_up_started, [] { std::thread(param::WarmUp).detach(); });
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
  // A running Hyper-V already depends on the processor's virtualisation, so VT counts as on
  // without asking the processor or the firmware.
  if (hyperv == 1) {
    SaveVtState(1);
    return;
  }
  const int supported = IsCpuVirtualizationSupported();
  if (supported == -1) return;  // neither Intel nor AMD: no VT state
  // Both must hold for 1: a processor that supports virtualisation but has it switched off in the
  // firmware gives 0.
  SaveVtState(supported == 1 && IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED) ? 1 : 0);
}

}  // namespace

void WarmUp() {
  Sleep(kWarmUpDelayMs);
  WarmUpState& state = WarmUpShared();
  // Held until the work is done, not just for the check: this is what makes StopWarmUp wait for a
  // warm-up already under way.
  std::lock_guard lock(state.mutex);
  if (state.stopped) return;
  RecordVirtualisation();
  GraphicInfoDetector::GetInstance().FetchOpenglInfo();
}

void StopWarmUp() {
  WarmUpState& state = WarmUpShared();
  std::lock_guard lock(state.mutex);
  state.stopped = true;
}

}  // namespace param
