/*
 * Composes the product's registry keys and folder paths from a few base strings and reads or
 * writes small registry values under them. Init fills those strings, so it must run before the
 * accessors that build on them. Enum values index the name tables directly. Versions and the
 * client type are looked up in the user's hive first and then in the machine's, while install and
 * data folders come from the machine's hive alone.
 */
#include "common/config/multi_inst.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <filesystem>

#include "common/base/file_helper.h"
#include "common/config/registry_helper.h"
#include "common/base/text_util.h"

namespace {

// Doubles as the mark for "no version known": ReadVersion falls back to it and IsClientInstalled
// tests for it.
constexpr wchar_t kDefaultVersion[] = L"1.0.0.0";
constexpr int kCsidlAppData = 26;
constexpr int kCsidlProgramFiles = 38;

struct ComponentNames {
  const wchar_t* folder;
  const wchar_t* registry;
};

// Indexed by the numeric value of ComponentType, so the rows must stay in enum order; the empty
// ones hold the places of the reserved values 8 to 11. Folder and registry name can differ, as for
// ZentrLaunch.
constexpr std::array<ComponentNames, 14> kComponents = {{
    {L"Data", L"Other"},
    {L"Application", L"Corvane"},
    {L"CorvaneBox", L"CorvaneBox"},
    {L"Image", L"Image"},
    {L"TesraRuntime", L"TesraRuntime"},
    {L"Quillon", L"Quillon"},
    {L"ZimoApplet", L"ZimoApplet"},
    {L"ZentrLaunch", L"HybridCloudRuntime"},
    {L"", L""},
    {L"", L""},
    {L"", L""},
    {L"", L""},
    {L"PirelEngine", L"PirelEngine"},
    {L"Knowledgebase", L"Knowledgebase"},
}};

// Indexed by UserDataDir. The first two entries are relative steps from the product's own folder:
// its parent and the folder itself.
constexpr std::array<const wchar_t*, 11> kUserDataDirs = {
    L"..", L".", L"apps", L"config", L"db", L"offline-page", L"web-engine-cache", L"tesra", L"resources",
    L"context_menu", L"cef"};

// Indexed by TempSubDir; the empty first entry makes the root path end in a backslash.
constexpr std::array<const wchar_t*, 7> kTempSubDirs = {
    L"", L"resources\\tips", L"install-resources", L"mode-maps", L"cache", L"boot-animation", L"caton"};

// `at` throws std::out_of_range for a number outside the table; a negative one becomes a huge
// index and throws as well.
const ComponentNames& Names(ComponentType type) { return kComponents.at(static_cast<std::size_t>(type)); }

std::wstring Join(const std::wstring& a, const std::wstring& b) { return a + L"\\" + b; }

// Returns the path whether or not the folder could be created, so a returned path is no proof that
// it exists.
std::wstring CreatedWhenAsked(std::wstring path, bool create) {
  if (create && !path.empty()) EnsureDirectory(path);
  return path;
}

std::wstring KnownFolderOr(int csidl, const wchar_t* fallback) {
  const auto folder = GetKnownFolderPath(csidl);
  return folder ? *folder : std::wstring(fallback);
}

// A version is one to four groups of digits joined by dots; the value ends up in folder paths
// (and the per-user one is writable by the user), so nothing else is taken from either hive.
bool IsVersionText(const std::wstring& text) {
  if (text.empty() || text.size() > 64) return false;
  int dots = 0;
  bool digit_before = false;
  for (wchar_t c : text) {
    if (c == L'.') {
      if (!digit_before || ++dots > 3) return false;
      digit_before = false;
    } else if (c >= L'0' && c <= L'9') {
      digit_before = true;
    } else {
      return false;
    }
  }
  // False after a trailing dot, so "1.2." is refused.
  return digit_before;
}

// Keeps the low 32 bits, so a stored 64-bit -1 comes back as -1.
std::int32_t Low32(std::uint64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

}  // namespace

MultiInst& MultiInst::GetInstance() {
  static MultiInst instance;
  return instance;
}

// For the name "Corvane" the base key becomes SOFTWARE\Halvex\Corvane, and the install and
// per-user folders end in the same Halvex\Corvane. The box key and folder do not contain the name,
// so they are the same for each name.
void MultiInst::Init(const std::wstring& name) {
  name_ = name;
  box_key_ = Join(L"SOFTWARE", L"CorvaneBox");
  const std::wstring program_files = GetProgramFilesDir();
  box_dir_ = Join(program_files, L"CorvaneBox");
  const std::wstring maker_part = Join(L"Halvex", name);
  base_key_ = Join(L"SOFTWARE", maker_part);
  default_install_dir_ = Join(program_files, maker_part);
  user_data_dir_ = Join(KnownFolderOr(kCsidlAppData, L"C:\\Program Files\\Appdata"), maker_part);
}

// kOther means the product key itself and the engine has a key of its own outside it; the
// remaining components are sub-keys of the product key.
std::wstring MultiInst::GetRegistryKey(ComponentType type) const {
  if (type == ComponentType::kOther) return base_key_;
  if (type == ComponentType::kEngine) return box_key_;
  return Join(base_key_, Names(type).registry);
}

std::wstring MultiInst::GetEnvKey() const { return Join(base_key_, L"Env"); }

std::wstring MultiInst::GetStoreSettingsKey() const { return Join(base_key_, L"Settings\\CorvaneStore"); }

std::wstring MultiInst::GetInstallPath(bool create) const {
  return CreatedWhenAsked(registry::ReadString(HKEY_LOCAL_MACHINE, base_key_, L"InstallPath", default_install_dir_),
                          create);
}

std::wstring MultiInst::GetDataDir() const {
  return CreatedWhenAsked(registry::ReadString(HKEY_LOCAL_MACHINE, base_key_, L"CorvaneData", L"C:\\CorvaneData"),
                          true);
}

std::wstring MultiInst::GetAppDir() const { return CreatedWhenAsked(Join(GetDataDir(), L"app"), true); }

// `create` is passed on to the install path, so the parent folder is made before the component's
// own.
std::wstring MultiInst::GetComponentDir(ComponentType type, bool create) const {
  if (type == ComponentType::kEngine) return CreatedWhenAsked(box_dir_, create);
  return CreatedWhenAsked(Join(GetInstallPath(create), Names(type).folder), create);
}

std::wstring MultiInst::GetComponentVersionDir(ComponentType type, bool create) const {
  switch (type) {
    case ComponentType::kStore:
    case ComponentType::kTesraRuntime:
    case ComponentType::kZimoApplet:
    case ComponentType::kKnowledgebase:
      return CreatedWhenAsked(Join(GetComponentDir(type, create), GetComponentVersion(type)), create);
    case ComponentType::kEngine:
    case ComponentType::kImage:
    case ComponentType::kQuillon:
      return GetComponentDir(type, create);
    default:
      return {};
  }
}

std::wstring MultiInst::GetUserDataPath(UserDataDir kind, bool create) const {
  std::wstring path = Join(user_data_dir_, kUserDataDirs.at(static_cast<std::size_t>(kind)));
  if (kind == UserDataDir::kRoot) path = path.substr(0, path.size() - 1);  // "...\Corvane\." → "...\Corvane\"
  return CreatedWhenAsked(path, create);
}

std::wstring GetTempMakerDir() {
  // Joined without a separator, so this relies on the temporary directory ending in a backslash.
  std::wstring path = GetTempDirectory() + L"Halvex";
  EnsureDirectory(path);
  return path;
}

// Uses no member state, so it also works before Init; the folder is created on each call.
std::wstring MultiInst::GetTempDir(TempSubDir kind) {
  std::wstring path = Join(Join(GetTempMakerDir(), L"Corvane"), kTempSubDirs.at(static_cast<std::size_t>(kind)));
  EnsureDirectory(path);
  return path;
}

std::wstring MultiInst::ReadVersion(const std::wstring& key) const {
  std::wstring version = registry::ReadString(HKEY_CURRENT_USER, key, L"Version", kDefaultVersion);
  if (!IsVersionText(version)) version = kDefaultVersion;
  if (version != kDefaultVersion) return version;
  version = registry::ReadString(HKEY_LOCAL_MACHINE, key, L"Version", kDefaultVersion);
  return IsVersionText(version) ? version : kDefaultVersion;
}

std::wstring MultiInst::GetMainVersion() const { return ReadVersion(base_key_); }

std::wstring MultiInst::GetComponentVersion(ComponentType type) const { return ReadVersion(GetRegistryKey(type)); }

// Success is judged by reading the version back, not by the results of the writes. Text that
// ReadVersion refuses, such as "2.0-beta", can therefore never succeed.
bool MultiInst::SetMainVersion(const std::wstring& version) const {
  return RetryCall(
      [&] {
        registry::WriteString(HKEY_LOCAL_MACHINE, base_key_, L"Version", version);
        Sleep(500);
        registry::WriteString(HKEY_CURRENT_USER, base_key_, L"Version", version);
        return GetMainVersion() == version;
      },
      3, 500);
}

bool MultiInst::IsClientInstalled() const {
  if (GetComponentVersion(ComponentType::kStore) == kDefaultVersion) return false;
  // Passing false keeps this query from creating the folders it looks into.
  const std::wstring dir = GetComponentVersionDir(ComponentType::kStore, false);
  return FileExists(Join(dir, L"CorvaneStore.exe")) && FileExists(Join(dir, L"Corvane.exe"));
}

std::int32_t MultiInst::GetChannelId() const {
  return Low32(registry::ReadQword(HKEY_LOCAL_MACHINE, base_key_, L"ChannelId", 2000));
}

bool MultiInst::IsApiDebugMode() const {
  return registry::ReadQword(HKEY_CURRENT_USER, base_key_, L"api_debug_mode", 0) == 1 ||
         registry::ReadQword(HKEY_LOCAL_MACHINE, base_key_, L"api_debug_mode", 0) == 1;
}

bool MultiInst::SetExperimentId(const std::string& experiment_id) const {
  return registry::WriteString(HKEY_LOCAL_MACHINE, base_key_, L"ExperimentId", Utf8ToWide(experiment_id));
}

std::int32_t MultiInst::GetClientType() {
  const std::wstring key = GetInstance().base_key_;
  // -1 serves as "not set", so a stored -1 in the user's hive also leads on to the machine's
  // value. The result is -1 when neither hive has one.
  const std::int32_t user = Low32(registry::ReadQword(HKEY_CURRENT_USER, key, L"ClientType", static_cast<std::uint64_t>(-1)));
  if (user != -1) return user;
  return Low32(registry::ReadQword(HKEY_LOCAL_MACHINE, key, L"ClientType", static_cast<std::uint64_t>(-1)));
}

bool MultiInst::SetClientType(std::int32_t client_type) {
  const std::wstring key = GetInstance().base_key_;
  // Widened through int64 to keep the sign: -1 is stored as 64 one bits, which Low32 turns back
  // into -1.
  const auto stored = static_cast<std::uint64_t>(static_cast<std::int64_t>(client_type));
  // The machine's hive goes first and a failure there leaves the user's value untouched; false
  // after the second write means that HKLM has already changed.
  if (!registry::WriteQword(HKEY_LOCAL_MACHINE, key, L"ClientType", stored)) return false;
  return registry::WriteQword(HKEY_CURRENT_USER, key, L"ClientType", stored);
}

std::uint64_t MultiInst::GetAppStoreLaunchTime() {
  return registry::ReadQword(HKEY_CURRENT_USER, GetInstance().GetRegistryKey(ComponentType::kStore),
                             L"AppStoreLaunchTime", 0);
}

// Bit 2 stands for data.vhd and bit 1 for system.vhd, so both give 3. The result is 0 when only
// .vdi files exist and -1 when none of the four files does.
std::int32_t MultiInst::GetVhdImageState() const {
  const std::wstring dir = GetComponentDir(ComponentType::kImage, false);
  const bool data_vhd = FileExists(Join(dir, L"data.vhd"));
  const bool system_vhd = FileExists(Join(dir, L"system.vhd"));
  if (!data_vhd && !system_vhd && !FileExists(Join(dir, L"data.vdi")) && !FileExists(Join(dir, L"system.vdi")))
    return -1;
  return (data_vhd ? 2 : 0) + (system_vhd ? 1 : 0);
}

std::wstring GetProgramFilesDir() { return KnownFolderOr(kCsidlProgramFiles, L"C:\\Program Files"); }

std::string GetMsSdkDownRet() {
  return WideToUtf8(registry::ReadString(HKEY_LOCAL_MACHINE, MultiInst::GetInstance().GetEnvKey(), L"MsSdkDownRet", L""));
}
