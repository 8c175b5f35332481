#include "boot/initialize.h"

#include <map>

#include "boot/env_status.h"
#include "boot/leftover_directory.h"

#include "common/account_helper.h"
#include "common/file_helper.h"
#include "common/install_report.h"
#include "common/ipc/ipc_manager.h"
#include "common/logger.h"
#include "common/multi_inst.h"
#include "common/named_mutex.h"
#include "common/report_params.h"
#include "common/reporter.h"
#include "common/text_util.h"
#include "dui/paint_manager.h"
#include "global_config.h"
#include "impl/firewall_rule.h"
#include "report/transport/transport_mgr.h"
#include "tool/feedback.h"
#include "tool/self_update.h"
#include "wrapper/tiny_message_box.h"

namespace {

constexpr WORD kSkinResourceId = 102;
// How long shutdown waits for a diagnosis run that a feedback button started (it logs and
// reports through the services stopped below).
constexpr DWORD kDiagnosisRunWaitMs = 30000;

// When the run began, for the run time in the end-of-process event.
ULONGLONG g_start_ticks = 0;

// The installer's allow rules in the firewall, by rule name: added at start, removed at the end.
std::map<std::wstring, std::wstring> FirewallRules() { return {{L"Corvane Installer", GetExePath()}}; }

// Runs the self update when the back end asks for one; true when the new installer was started
// and this run is to end.
bool SelfUpdateStarted() {
  if (!IsNeedSelfUpdate()) return false;
  install_report::ReportSelfUpdate(0, true);
  if (Update() && RunUpdatedInstaller()) {
    install_report::ReportSelfUpdate(1, true);
    return true;
  }
  install_report::ReportSelfUpdate(1, false);
  return false;
}

// Hands the skin zip resource to the window kit; without it the window has no skin.
void HandSkinToWindowKit(HINSTANCE instance) {
  DuiLib::CPaintManagerUI::SetInstance(instance);
  DuiLib::CPaintManagerUI::SetResourcePath(GetModuleDirectory());
  HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(kSkinResourceId), L"ZIPRES");
  if (!resource) return;
  HGLOBAL loaded = LoadResource(instance, resource);
  const DWORD size = SizeofResource(instance, resource);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes || size == 0) return;
  DuiLib::CPaintManagerUI::SetResourceType(DuiLib::UILIB_ZIPRESOURCE);
  DuiLib::CPaintManagerUI::SetResourceZip(bytes, size);
}

// Tells the user that another installer runs, then brings that installer's window to the front.
// A silent run does neither.
void ShowExistingInstall(const GlobalConfig& config) {
  if (config.install_config.Get().install_mode.value_or(0) == 2) return;
  const bool engine_sdk = config.sdk_product == "Brenvik";
  const std::wstring title = engine_sdk ? L"提示" : L"下载提示";
  const std::wstring content = engine_sdk ? L"检测到Kio引擎已在运行中，请稍候" : L"检测到有另一安装进程运行中。";
  TinyMessageBox::ShowModal(nullptr, "existing_install_card", "none_card", title, content, FeedbackGroupInfo::BuiltIn(),
                            L"确认", L"");
  if (HWND running = FindWindowW(engine_sdk ? L"corvane_install_sdk" : L"corvane_install", nullptr)) {
    ShowWindow(running, SW_SHOWNORMAL);
    SetForegroundWindow(running);
  }
}

// Whether the machine's registry can be read at all. Every registry helper turns a failure into
// its default, so a damaged registry would otherwise let the run go on writing nothing.
bool RegistryReadable() {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) {
    LOG("registry unusable: opening HKEY_LOCAL_MACHINE\\SOFTWARE failed with error {}", status);
    return false;
  }
  RegCloseKey(key);
  return true;
}

}  // namespace

bool Initialize(HINSTANCE instance) {
  Logger::Instance().Start("corvane_install", std::ios::app);
  LOG("[cmd]: {}", WideToAnsi(GetCommandLineW()));
  if (!RegistryReadable()) {
    GlobalConfig::Instance().install_error_code = kRegistryWriteFailed;
    return false;
  }
  MultiInst::GetInstance().Init(L"Corvane");
  GlobalConfig& config = GlobalConfig::Instance();
  const bool configured = config.Init();
  if (!configured) LOG("GConfig init failed");
  if (configured) {
    for (const auto& [name, program] : FirewallRules()) AddFirewallRule(name, program);
  }
  // Reporting starts also after a failed configuration, which may have reported why it gave up
  // (a resume without a usable task): Uninitialize then delivers that event instead of dropping it.
  InitReportParams();
  g_start_ticks = GetTickCount64();
  if (!configured) return false;
  install_report::ReportStage(0, true, 0, 0);
  if (!config.disable_self_update && SelfUpdateStarted()) {
    LOG("self update, exit...");
    return false;
  }

  // The crash logger comes after every other handler, so it sees only what none of them took.
  AddVectoredExceptionHandler(0, feedback::ExceptionHandler);
  HandSkinToWindowKit(instance);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) LOG("fatal: CoInitializeEx fail");
  ipc::Init(config.install_action == 1 ? ipc::kClientInstallerDownloader : ipc::kClientInstaller);

  if (!IsStoreInstalled()) {
    const InstallConfig install_config = config.install_config.Get();
    if (IsAnotherInstallerRunning(install_config.channel_id.value_or(0), config.install_action, IsProcessElevated())) {
      config.install_error_code = kAnotherInstallerRunning;
      ShowExistingInstall(config);
      install_report::ReportError();
      return false;
    }
  }
  RemoveLeftoverDirectory();
  return true;
}

void Uninitialize() {
  if (!feedback::StopDiagnosisRuns(kDiagnosisRunWaitMs)) LOG("a diagnosis run was still busy at exit");
  install_report::ReportStage(0, false, 0, static_cast<std::int64_t>(GetTickCount64() - g_start_ticks));
  ipc::Shutdown();
  CoUninitialize();
  for (const auto& [name, program] : FirewallRules()) RemoveFirewallRule(name);
  // The status report thread reports through the reporter: it ends before the reporter does.
  JoinEnvStatusThread();
  param::StopBackgroundWork();
  // Every queued event reaches the SDK before its transport's final flush.
  corvane_report::TaskQueue::Shutdown(corvane_report::Reporter::GetInstance().TakeQueue());
  TransportMgr::Instance().Stop();
  Logger::Instance().Stop();
}
