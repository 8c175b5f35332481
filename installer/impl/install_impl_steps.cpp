// The component installation steps of InstallImpl: folders and brand code in the registry, 7-Zip's
// library written from the installer's resources into its private folder, each component
// unpacked (its archive held and its MD5 computed while the one before unpacks), checked and set
// up, then the client type, experiment id, version, uninstall entry and auto-start switches.
#include <windows.h>

#include <aclapi.h>

#include <bit7z/bit7z.hpp>

#include <algorithm>
#include <memory>

#include "common/base/clock_ticks.h"
#include "common/process/command_line.h"
#include "common/base/file_helper.h"
#include "common/events/install_report.h"
#include "common/base/logger.h"
#include "common/config/multi_inst.h"
#include "common/process/process_helper.h"
#include "common/config/registry_helper.h"
#include "common/base/scoped_handle.h"
#include "common/config/settings_switch.h"
#include "common/base/text_util.h"
#include "global_config.h"
#include "impl/install_impl.h"
#include "impl/archive_check.h"
#include "impl/private_folder.h"
#include "impl/windows_registrations.h"

namespace {

constexpr int kSevenZipResourceId = 103;
// Counts all tries of the extraction, the first included.
constexpr int kUnzipAttempts = 3;
// How long an ended setup may take to go before the run fails without it.
constexpr DWORD kEndedSetupWaitMs = 30000;

std::wstring Join(const std::wstring& folder, const std::wstring& name) { return folder + L"\\" + name; }

// Runs a component's setup and waits up to `limit_ms` for its exit code (or the Win32 error of a
// failed start). A setup still running then is ended by its handle and waited for, so nothing of
// it goes on while the run fails: `timed_out` tells.
DWORD RunSetup(const std::wstring& program, const std::wstring& parameters, DWORD limit_ms, bool& timed_out) {
  // Cleared first, so the early returns below leave it false.
  timed_out = false;
  HANDLE started = nullptr;
  if (const DWORD error = ShellExecuteStart(program, parameters, L"", SW_SHOWNORMAL, started); error != ERROR_SUCCESS)
    return error;
  const ScopedHandle process(started);
  // A start that succeeded without giving a process handle leaves nothing to wait for and counts
  // as success.
  if (!process.valid()) return ERROR_SUCCESS;
  if (WaitForSingleObject(process.get(), limit_ms) == WAIT_TIMEOUT) {
    timed_out = true;
    // TerminateProcess only begins the ending and returns at once, hence the second wait. If that
    // wait runs out too, this is logged and the timeout is returned all the same.
    TerminateProcess(process.get(), ERROR_TIMEOUT);
    if (WaitForSingleObject(process.get(), kEndedSetupWaitMs) != WAIT_OBJECT_0) LOG("ended setup still runs");
    return ERROR_TIMEOUT;
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(process.get(), &exit_code);
  return exit_code;
}

// Paths name one file without regard to case.
std::vector<std::unique_ptr<ArchiveCheck>>::iterator FindCheck(std::vector<std::unique_ptr<ArchiveCheck>>& checks,
                                                                const std::wstring& archive) {
  return std::find_if(checks.begin(), checks.end(),
                      [&](const std::unique_ptr<ArchiveCheck>& check) { return EqualsNoCase(check->Archive(), archive); });
}

// Both paths on one drive letter, so a folder can move from one to the other.
bool SameDrive(const std::wstring& a, const std::wstring& b) {
  // "C:\a" and "c:\b" match. A network path has a backslash as its second character, so it never
  // matches, and its component is unpacked at its own step. The size tests keep the index in range
  // for short or empty paths.
  return a.size() >= 2 && b.size() >= 2 && a[1] == L':' && b[1] == L':' && EqualsNoCase(a.substr(0, 1), b.substr(0, 1));
}

// Filters by type here, so InstallComponent can call it for whichever component failed.
void ReportEngineFailure(const data::Component& component, std::string_view message) {
  if (component.type == ComponentType::kEngine) install_report::ReportEngineInstallFailed(message);
}

}  // namespace

// A component named "abc" gives "abc.7z" in component_dir. This path is also the key by which
// FindCheck recognises a running check.
std::wstring InstallImpl::ArchivePath(const data::Component& component) {
  return GlobalConfig::Instance().component_dir + L"\\" + Utf8ToWide(component.name) + L".7z";
}

// Keeps the archive's file name, so two components share a held file only if they share a name.
std::wstring InstallImpl::HeldArchivePath(const data::Component& component) {
  return JoinPath(JoinPath(MultiInst::GetTempDir(TempSubDir::kRoot), L"held_archives"),
                  PathFileName(ArchivePath(component)));
}

std::wstring InstallImpl::StagingRoot() { return JoinPath(MultiInst::GetTempDir(TempSubDir::kRoot), L"staged_components"); }

bool InstallImpl::SameMd5(const std::string& a, const std::string& b) { return EqualsNoCase(Utf8ToWide(a), Utf8ToWide(b)); }

bool InstallImpl::SetPreRegistry() {
  GlobalConfig& config = GlobalConfig::Instance();
  const MultiInst& product = MultiInst::GetInstance();
  const std::wstring key = product.GetRegistryKey(ComponentType::kOther);
  // The chain stops at the first failed write: later values are not attempted and earlier ones
  // stay. For a new install, BadExit then deletes the key that holds the first two.
  const bool written = registry::WriteString(HKEY_LOCAL_MACHINE, key, L"InstallPath", config.install_dir.Get()) &&
                       registry::WriteString(HKEY_LOCAL_MACHINE, key, L"CorvaneData", config.data_dir) &&
                       registry::WriteQword(HKEY_CURRENT_USER, product.GetRegistryKey(ComponentType::kStore), L"BrandCode", 0);
  if (!written) config.install_error_code = kRegistryWriteFailed;
  return written;
}

// Must succeed before InstallComps, since both the unpacking ahead and the extraction in
// UnzipComponent load the library from this path.
bool InstallImpl::ReleaseUnzipTool() {
  GlobalConfig& config = GlobalConfig::Instance();
  // The folder has to exist before the library can be written into it. When making it fails, the
  // write is skipped and `error` keeps the folder's code for the report.
  DWORD error = MakePrivateFolder(ParentFolder(seven_zip_path_));
  if (error == ERROR_SUCCESS)
    error = ReleaseRC(GetModuleHandleW(nullptr), kSevenZipResourceId, seven_zip_path_, L"CUSTOM");
  if (error != ERROR_SUCCESS) {
    LOG("ReleaseRC false, file path: {}, native code: {}", "7za.dll", error);
    config.install_error_code = kWriteSevenZipLibraryFailed;
    config.detail_code_0 = static_cast<int>(error);
    config.error_message.Set("7za.dll");
    return false;
  }
  // A successful write is not enough: the file must also be seen on disk, otherwise the step fails
  // with kExpectedFileMissing.
  return WaitForFileLanded({seven_zip_path_});
}

bool InstallImpl::InstallComps() {
  GlobalConfig& config = GlobalConfig::Instance();
  // Trees a run ended while it unpacked ahead (a kill) are never taken as unpacked.
  if (FileExists(StagingRoot())) DeleteDirectoryTree(StagingRoot());
  for (std::size_t i = 0; i < Components().size(); ++i) {
    if (!InstallComponent(i)) {
      // Drops the check already started for the next component, whose step will not come.
      checks_.clear();
      return false;
    }
  }
  // Cleared only on success; after a failure the name of the component that failed stays in the
  // configuration.
  config.current_component.Set("");
  return true;
}

// Runs check, unpacking, file test and setup in that order, and stops at the first that fails. The
// failing step has by then recorded the error code, so only the engine event is added here.
bool InstallImpl::InstallComponent(std::size_t index) {
  GlobalConfig& config = GlobalConfig::Instance();
  const std::vector<data::Component>& components = Components();
  const data::Component& component = components[index];
  const auto type = static_cast<std::int32_t>(component.type);
  config.current_component.Set(component.name);
  component_install_start_ns_ = clock_ticks::SteadyNs();
  install_report::ReportStage(3, true, type, 0);
  const std::wstring folder = Join(Join(config.data_dir, L"Component"), Utf8ToWide(component.name));
  NotifyInstalling(index, type);
  LOG("start install {}", component.name);
  // Has an effect mainly for the first component. With components A, B and C, A's step starts the
  // checks of A and B; at B's step this call finds B's check running and does nothing, and the
  // next line starts C's.
  CheckAhead(component, false);
  if (index + 1 < components.size()) CheckAhead(components[index + 1], true);
  if (!UnzipComponent(component, folder)) {
    ReportEngineFailure(component, "extract error");
    return false;
  }
  LOG("extract file success");
  if (!CheckIntegrity(component, folder)) {
    ReportEngineFailure(component, "check integrity error");
    return false;
  }
  if (!ExecuteSetup(component, folder)) {
    ReportEngineFailure(component, "execute setup error");
    return false;
  }
  LOG("execute setup success");
  if (component.type == ComponentType::kEngine) ReportWithCommonParams("engine_installed");
  // Reached only on success, so a failed component has a stage start without this matching end.
  install_report::ReportStage(3, false, type, clock_ticks::MillisecondsSince(component_install_start_ns_));
  // The result is ignored: the component is already set up, and an archive that is gone or cannot
  // be deleted is no reason to fail.
  if (config.install_ui == 1) DeleteFileW(ArchivePath(component).c_str());
  LOG("install success {}", component.name);
  return true;
}

// Failing to prepare the staging folder is not an error of the run. `ahead` then stays empty, the
// archive is only held and checked, and UnzipComponent extracts it at its own step.
void InstallImpl::CheckAhead(const data::Component& component, bool unpack) {
  const std::wstring archive = ArchivePath(component);
  // One check per archive path, since a second would use the same held file. A running check is
  // left as it is, whatever `unpack` says.
  if (FindCheck(checks_, archive) != checks_.end()) return;
  std::optional<ArchiveCheck::UnpackAhead> ahead;
  // Staged trees move into place only within one volume; elsewhere the step unpacks as it would.
  const std::wstring staging = StagingRoot();
  // The drive is compared first, so no staging folder is made where it could not be used. The
  // lambda below keeps its own copy of the expected MD5 because the check lives on after this
  // call.
  if (unpack && SameDrive(staging, GlobalConfig::Instance().data_dir) && MakePrivateFolder(staging) == ERROR_SUCCESS)
    ahead = ArchiveCheck::UnpackAhead{[md5 = component.md5](const std::string& digest) { return SameMd5(digest, md5); },
                                      seven_zip_path_, JoinPath(staging, Utf8ToWide(component.name))};
  checks_.push_back(std::make_unique<ArchiveCheck>(archive, HeldArchivePath(component), std::move(ahead)));
}

// Passes ownership to the caller: the entry leaves checks_, and the check ends when the caller's
// pointer does.
std::unique_ptr<ArchiveCheck> InstallImpl::TakeCheck(const data::Component& component) {
  const std::wstring archive = ArchivePath(component);
  const auto running = FindCheck(checks_, archive);
  std::unique_ptr<ArchiveCheck> check;
  if (running != checks_.end()) {
    // Moved out before the erase, which would otherwise destroy the check.
    check = std::move(*running);
    checks_.erase(running);
  }
  // An archive that could not be taken ahead is tried once more now, as at its own step.
  if (!check || !check->Hold().Held()) {
    // The old check has to be destroyed before the new one is built, because both use the same
    // held path. Plain assignment would construct the new one first. The new check has no unpack
    // request, so the caller extracts the archive itself.
    check.reset();
    check = std::make_unique<ArchiveCheck>(archive, HeldArchivePath(component));
  }
  return check;
}

bool InstallImpl::UnzipComponent(const data::Component& component, const std::wstring& folder) {
  GlobalConfig& config = GlobalConfig::Instance();
  // The archive is moved into the installer's own folder and checked there, so what is unpacked
  // is exactly what was checked, whoever can write the component folder.
  const std::unique_ptr<ArchiveCheck> check = TakeCheck(component);
  // A reference into `check`, which must therefore live until the extraction has ended.
  HeldArchive& hold = check->Hold();
  if (!hold.Held()) {
    LOG("extract file fail, archive {} cannot be taken, native code: {}", WideToUtf8(check->Archive()), hold.Error());
    config.install_error_code = kUnpackFailed;
    config.detail_code_0 = static_cast<int>(hold.Error());
    return false;
  }
  const std::string md5 = check->Md5();
  // Tested before the target folder is touched, so a wrong archive leaves the component's present
  // files in place. The URL and the computed digest go into the configuration to identify the bad
  // download.
  if (!SameMd5(md5, component.md5)) {
    LOG("compare md5 fail before extract, local md5 {}, expect md5 {}", md5, component.md5);
    hold.Discard();
    config.install_error_code = kMd5Mismatch;
    config.error_message.Set(component.url);
    config.error_message_1.Set(md5);
    return false;
  }
  // Removes what an earlier install left, so that old files do not mix with the new ones.
  if (FileExists(folder)) DeleteDirectoryTree(folder);
  // When the tree unpacked ahead can be moved into place, the extraction is skipped. Otherwise the
  // loop below does the work now.
  if (check->MoveStaged(folder)) return true;
  for (int attempt = 0; attempt < kUnzipAttempts; ++attempt) {
    // A failed attempt can leave part of the tree behind, so every attempt starts from an absent
    // folder.
    if (FileExists(folder)) DeleteDirectoryTree(folder);
    try {
      // Loaded inside the try block, so a library that fails to load also uses up an attempt and
      // is reported like a failed extraction.
      const bit7z::Bit7zLibrary library(seven_zip_path_);
      bit7z::BitExtractor(library, bit7z::BitFormat::SevenZip).extract(check->HeldPath(), folder);
      return true;
    } catch (const bit7z::BitException& error) {
      config.install_error_code = kUnpackFailed;
      config.detail_code_0 = static_cast<int>(error.getErrorCode());
      LOG("extract file fail, error code: {}, error message: {}", error.getErrorCode(), error.what());
    }
  }
  return false;
}

// Only the store component has a list of files to look for; other types pass at once. Setup.exe is
// not on the list, so its absence shows up as a failed start in ExecuteSetup.
bool InstallImpl::CheckIntegrity(const data::Component& component, const std::wstring& folder) {
  if (component.type != ComponentType::kStore) return true;
  return WaitForFileLanded(
      {Join(folder, L"CorvaneLauncher.exe"), Join(folder, L"Uninstall.exe"), Join(folder, L"resources/icon/apk.ico")});
}

bool InstallImpl::ExecuteSetup(const data::Component& component, const std::wstring& folder) const {
  GlobalConfig& config = GlobalConfig::Instance();
  CommandLineOptions options = {{"install", "1"}, {"no-create-desktop-link", "1"}, {"no-create-start-menu-link", "1"}};
  // A missing setting counts as 1, so only an explicit 0 adds the switch. SetAutoStart uses the
  // same default, which keeps the two in agreement.
  if (config.install_config.Get().auto_start_market.value_or(1) == 0) options["no-create-service"] = "";
  if (component.type == ComponentType::kStore && (config.ctrl_flags & kCtrlRelateEngine) != 0)
    options["install-engine"] = "1";
  bool timed_out = false;
  const DWORD result = RunSetup(Join(folder, L"Setup.exe"), BuildCommandLine(options), setup_time_limit_ms_, timed_out);
  // Exit code 0 is the only success. A setup that ends with 5 fails the run with
  // kComponentSetupFailed and detail code 5; a failed start puts its Win32 error in the same
  // field.
  if (result == 0 && !timed_out) return true;
  config.install_error_code = kComponentSetupFailed;
  config.detail_code_0 = static_cast<int>(result);
  if (timed_out)
    LOG("execute setup fail, timed out after {} ms", setup_time_limit_ms_);
  else
    LOG("execute setup fail, code: {}", result);
  return false;
}

bool InstallImpl::SetPostRegistry() {
  GlobalConfig& config = GlobalConfig::Instance();
  // A copy taken once, so the client type and the version below come from the same reading of the
  // configuration.
  const InstallConfig install = config.install_config.Get();
  const int client_type = install.client_type.value_or(-1);
  if (client_type == -1) {
    const auto has = [&](ComponentType type) {
      return std::any_of(Components().begin(), Components().end(), [&](const data::Component& c) { return c.type == type; });
    };
    // With no type configured it follows from the component list: engine and image together give
    // 0, either one alone or neither gives 1. This branch writes whatever was stored before.
    MultiInst::SetClientType(has(ComponentType::kEngine) && has(ComponentType::kImage) ? 0 : 1);
  } else if (MultiInst::GetClientType() == -1) {
    // A configured type only fills a gap: with 1 configured and 0 already stored, 0 stays.
    MultiInst::SetClientType(client_type);
  }
  MultiInst::GetInstance().SetExperimentId(config.exp_id.Get());
  // Of the values written here, only the version decides the result of the step.
  if (MultiInst::GetInstance().SetMainVersion(Utf8ToWide(install.corvane_main_version.value_or("")))) return true;
  config.install_error_code = kRegistryWriteFailed;
  return false;
}

void InstallImpl::RegisterUninstall() {
  const GlobalConfig& config = GlobalConfig::Instance();
  // Takes the same engine flag that makes ExecuteSetup pass "install-engine" to the store's setup,
  // so the entry and the setup follow one setting.
  RegisterUninstallEntry(Utf8ToWide(config.install_config.Get().corvane_main_version.value_or("")),
                         (config.ctrl_flags & kCtrlRelateEngine) != 0);
}

void InstallImpl::SetAutoStart() {
  // On unless the configuration says 0; both switches below get the same value.
  const bool on = GlobalConfig::Instance().install_config.Get().auto_start_market.value_or(1) != 0;
  registry::WriteQword(HKEY_LOCAL_MACHINE, MultiInst::GetInstance().GetStoreSettingsKey(), L"CorvaneAutoStartSwitch",
                       on ? 1 : 0);
  SetAppStoreAutoStartSwitch(on ? 1 : 0);
}
