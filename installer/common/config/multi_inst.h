// MultiInst: where the product lives on this machine: its registry keys, its install, data,
// per-user and temporary folders, the folders of its components, and small registry-backed
// facts and settings. One instance, filled once by Init on the main thread at start-up and only
// read afterwards, so every accessor may be called from any thread. Nothing is cached: each
// accessor asks the registry or the file system again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The product's components; the back end's component list numbers them the same way.
enum class ComponentType : std::int32_t {
  kOther = 0,
  kStore = 1,
  kEngine = 2,
  kImage = 3,
  kTesraRuntime = 4,
  kQuillon = 5,
  kZimoApplet = 6,
  kHybridCloudRuntime = 7,
  kReserved8 = 8,
  kReserved9 = 9,
  kReserved10 = 10,
  kReserved11 = 11,
  kPirelEngine = 12,
  kKnowledgebase = 13,
};

// Sub-folders of the per-user data folder.
enum class UserDataDir : std::int32_t {
  kMaker = 0, kRoot = 1, kApps = 2, kConfig = 3, kDb = 4, kOfflinePage = 5, kWebEngineCache = 6,
  kTesra = 7, kResources = 8, kContextMenu = 9, kCef = 10,
};

// Sub-folders of the product's temporary folder.
enum class TempSubDir : std::int32_t {
  kRoot = 0, kTips = 1, kInstallResources = 2, kModeMaps = 3, kCache = 4, kBootAnimation = 5, kCaton = 6,
};

class MultiInst final {
 public:
  static MultiInst& GetInstance();

  MultiInst(const MultiInst&) = delete;
  MultiInst& operator=(const MultiInst&) = delete;

  void Init(const std::wstring& name);

  std::wstring GetRegistryKey(ComponentType type) const;
  std::wstring GetEnvKey() const;
  std::wstring GetStoreSettingsKey() const;

  std::wstring GetInstallPath(bool create) const;
  std::wstring GetDataDir() const;
  std::wstring GetAppDir() const;
  std::wstring GetComponentDir(ComponentType type, bool create) const;
  std::wstring GetComponentVersionDir(ComponentType type, bool create) const;
  std::wstring GetUserDataPath(UserDataDir kind, bool create) const;
  static std::wstring GetTempDir(TempSubDir kind);

  std::wstring GetMainVersion() const;
  std::wstring GetComponentVersion(ComponentType type) const;
  bool SetMainVersion(const std::wstring& version) const;
  bool IsClientInstalled() const;
  std::int32_t GetChannelId() const;
  bool IsApiDebugMode() const;
  bool SetExperimentId(const std::string& experiment_id) const;
  static std::int32_t GetClientType();
  static bool SetClientType(std::int32_t client_type);
  static std::uint64_t GetAppStoreLaunchTime();
  std::int32_t GetVhdImageState() const;

 private:
  MultiInst() = default;
  std::wstring ReadVersion(const std::wstring& key) const;

  std::wstring base_key_;
  std::wstring name_;
  std::wstring box_key_;
  std::wstring default_install_dir_;
  std::wstring user_data_dir_;
  std::wstring box_dir_;
};

// The Program Files folder, or "C:\Program Files" when the shell cannot say.
std::wstring GetProgramFilesDir();
// The user's temporary folder followed by "Halvex"; created when missing.
std::wstring GetTempMakerDir();
// "MsSdkDownRet" of the product's environment key in HKLM (UTF-8), empty when absent.
std::string GetMsSdkDownRet();
