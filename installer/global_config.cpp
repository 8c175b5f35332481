/*
 * Builds the process's settings in layers and answers questions about the installed store client.
 * The constructor only registers and parses the command-line options; Init later loads the install
 * configuration, chooses the paths and lays the parsed options over both. That order matters,
 * because a later step replaces or reads what an earlier one set. The free functions at the end
 * combine this configuration with the registry, files and versions found on the machine.
 */
#include "global_config.h"

#include <windows.h>

#include "common/base/file_helper.h"
#include "common/config/install_paths.h"
#include "common/base/logger.h"
#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "common/base/text_util.h"
#include "common/http/url_query.h"

namespace {

// The constructor registers each name with its table's value type, and ParseCmd fetches values
// with that same type, so keep the two in step.
constexpr const wchar_t* kUint64Options[] = {L"force-channel"};
constexpr const wchar_t* kIntOptions[] = {
    L"mode",           L"pullup-type",  L"show-install-tips", L"disable-self-update", L"full-install",
    L"auto-start-market", L"client-type", L"create-desktop-link", L"create-start-menu-link", L"engine-type",
    L"install-action", L"install-ui",   L"app-install-mode",  L"auto-authorize",      L"auto-continue-install",
    L"from"};
constexpr const wchar_t* kTextOptions[] = {L"app-id",          L"from-source",  L"download-directory",
                                           L"pseudo-protocol", L"sdk-product", L"window-config"};

}  // namespace

GlobalConfig& GlobalConfig::Instance() {
  static GlobalConfig instance(GetCommandLineW());
  return instance;
}

GlobalConfig::GlobalConfig(const std::wstring& command_line) {
  for (const wchar_t* name : kUint64Options) cmd_parser.Add<std::uint64_t>(name);
  for (const wchar_t* name : kIntOptions) cmd_parser.Add<int>(name);
  for (const wchar_t* name : kTextOptions) cmd_parser.Add<std::wstring>(name);
  int count = 0;
  // Null means the command line could not be split; the options then stay registered but nothing
  // is parsed.
  LPWSTR* argv = CommandLineToArgvW(command_line.c_str(), &count);
  if (!argv) return;
  // The strings are copied first because argv and its texts share one allocation, which the single
  // LocalFree releases.
  std::vector<std::wstring> args(argv, argv + count);
  LocalFree(argv);
  cmd_parser.Parse(args);
}

bool GlobalConfig::Init() {
  if (!InitInstallConfig()) return false;
  InitInstallPaths();
  ParseCmd();
  ParsePseudoProtocolRid();
  // This copy is taken after ParseCmd, so a forced channel is already in it: with 3 configured and
  // force-channel 5, the registry gets 5.
  const InstallConfig config = install_config.Get();
  LOG("install version: {}", config.version.value_or(""));
  // Channel and source are written only when no store client is installed, which leaves an
  // existing client's values alone.
  if (!IsStoreInstalled()) {
    const std::uint64_t channel = config.channel_id.value_or(0);
    LOG("set channel id: {}", channel);
    const std::wstring base_key = MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther);
    registry::WriteQword(HKEY_LOCAL_MACHINE, base_key, L"ChannelId", channel);
    registry::WriteString(HKEY_LOCAL_MACHINE, base_key, L"InstallSource", Utf8ToWide(install_source));
  }
  return true;
}

void GlobalConfig::InitInstallPaths() {
  InstallPaths paths = ChooseInstallPaths();
  install_dir.Set(std::move(paths.install_dir));
  data_dir = std::move(paths.data_dir);
  component_dir = std::move(paths.component_dir);
  ssd_drives = std::move(paths.ssd_drives);
  install_drive = paths.install_drive;
}

// Edits a copy of the configuration and publishes it with one Set at the end. A change made by
// another thread in between would be overwritten, so this belongs to single-threaded start-up. An
// option that was not given leaves the earlier value in place.
void GlobalConfig::ParseCmd() {
  const auto& cmd = cmd_parser;
  InstallConfig config = install_config.Get();
  if (auto value = cmd.Get<std::uint64_t>(L"force-channel")) {
    LOG("[ForceChannel][Origin]:{} [Force]: {}", config.channel_id.value_or(0), *value);
    config.channel_id = *value;
  }
  if (auto value = cmd.Get<int>(L"pullup-type")) config.pullup_type = *value;
  if (auto value = cmd.Get<int>(L"mode")) config.install_mode = *value;
  if (auto value = cmd.Get<int>(L"show-install-tips")) show_install_tips = *value != 0;
  if (auto value = cmd.Get<int>(L"disable-self-update")) disable_self_update = *value != 0;
  if (auto value = cmd.Get<int>(L"full-install")) full_install = *value != 0;
  if (auto value = cmd.Get<int>(L"auto-start-market")) config.auto_start_market = *value;
  if (auto value = cmd.Get<int>(L"client-type")) config.client_type = *value;
  if (auto value = cmd.Get<int>(L"create-desktop-link")) config.create_desktop_link = *value;
  if (auto value = cmd.Get<int>(L"create-start-menu-link")) config.create_start_menu_link = *value;
  if (auto value = cmd.Get<std::wstring>(L"app-id")) config.app_id = WideToUtf8(*value);
  // Only the option's presence counts, not its value. The bit is added to those already set: flags
  // 1 become 5.
  if (cmd.Has(L"app-install-mode")) ctrl_flags |= kCtrlShowProgress;
  if (auto value = cmd.Get<std::wstring>(L"pseudo-protocol")) config.client_pseudo_protocol = WideToUtf8(*value);
  if (auto value = cmd.Get<int>(L"auto-authorize")) config.auto_authorize = *value;
  // Replaces the directory InitInstallPaths chose, so ParseCmd has to run after it.
  if (auto value = cmd.Get<std::wstring>(L"download-directory")) component_dir = *value;
  if (auto value = cmd.Get<int>(L"engine-type")) engine_type = *value;
  if (auto value = cmd.Get<int>(L"install-action")) install_action = *value;
  if (auto value = cmd.Get<int>(L"install-ui")) install_ui = *value;
  if (auto value = cmd.Get<std::wstring>(L"sdk-product")) sdk_product = WideToUtf8(*value);
  if (auto value = cmd.Get<std::wstring>(L"window-config")) window_config = WideToUtf8(*value);
  if (auto value = cmd.Get<int>(L"from")) from = *value;
  install_config.Set(config);
  LOG("[PullupType]: {} [InstallMode]: {}", config.pullup_type.value_or(0), config.install_mode.value_or(0));
}

// Runs after ParseCmd, which may have replaced the pseudo-protocol text. Without such text rid
// keeps its value; with text but no "rid" parameter it is set to empty.
void GlobalConfig::ParsePseudoProtocolRid() {
  const std::string protocol = install_config.Get().client_pseudo_protocol.value_or("");
  if (protocol.empty()) return;
  const ParsedUrl parsed = ParseUrlQuery(protocol);
  const auto it = parsed.params.find("rid");
  rid = it == parsed.params.end() ? std::string() : it->second;
}

std::wstring GetStoreUiDllPath() {
  return MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, false) + L"\\store_ui_dll.dll";
}

bool IsStoreInstalled() {
  // The first call fixes the answer for the whole process, so it does not change when this run
  // installs the store.
  static const bool installed = MultiInst::GetInstance().IsClientInstalled();
  return installed;
}

// Checks in order, and the first match decides: the UI DLL on disk means full, then brand code 10
// means not full, then the main version decides. Like the other cached answers, it keeps its first
// result even if the DLL appears later.
bool IsStoreFullyInstalled() {
  static const bool fully = [] {
    if (!IsStoreInstalled()) return false;
    const std::wstring store_key = MultiInst::GetInstance().GetRegistryKey(ComponentType::kStore);
    const std::uint64_t brand_code = registry::ReadQword(HKEY_CURRENT_USER, store_key, L"BrandCode", 0);
    if (FileExists(GetStoreUiDllPath())) return true;
    if (brand_code == 10) return false;
    return CompareVersion(MultiInst::GetInstance().GetMainVersion(), L"3.0.87.0") < 0;
  }();
  return fully;
}

// False when no store is installed at all; only a store that is present but incomplete gives true.
bool NeedsReinstall() {
  static const bool needs = IsStoreInstalled() && !IsStoreFullyInstalled();
  return needs;
}

bool ShouldPullupApp() {
  const InstallConfig config = GlobalConfig::Instance().install_config.Get();
  const std::string app_id = config.app_id.value_or("");
  // rfind with position 0 tests only the start of the id, so "com.doruvave.install.x" is refused.
  // An unset pull-up type allows the app; only the value 2 blocks it.
  return !app_id.empty() && app_id.rfind("com.doruvave.install.", 0) != 0 &&
         (!config.app_pullup_type || *config.app_pullup_type != 2);
}

// An unset source trace compares as empty text and gives false; the match is exact, including
// case.
bool IsSdkSource() { return GlobalConfig::Instance().install_config.Get().source_trace.value_or("") == "DoruvAve"; }
