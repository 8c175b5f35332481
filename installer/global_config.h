// GlobalConfig: the installer's process-wide configuration and run state. One instance, built
// before the entry point (it parses the process command line then) and reached through
// Instance(). Start-up (Init, main thread, before other threads exist) fills it. Members that
// the engine, the front ends or IPC threads write while others read are atomics or Guarded
// values; the remaining plain members are written only during start-up and read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"
#include "common/base/guarded.h"
#include "install_config.h"

// The run's result, also the process exit code (the README's table of exit codes and
// scripts/demo read the comments here).
enum InstallErrorCode : int {
  kInstallOk = 0,                      // the install completed and handed over to the store client
  kClientUpdateRequestFailed = 1,      // the back end's client-update request failed
  kDownloadFailed = 2,                 // a component's download failed
  kComponentSetupFailed = 3,           // a component's setup program failed
  kRegistryWriteFailed = 4,            // a registry write failed (or the registry cannot be used)
  kUnpackFailed = 5,                   // unpacking a component failed
  kClientUpdateReplyUnusable = 6,      // the back end's client-update reply cannot be used
  kMd5Mismatch = 7,                    // a downloaded archive's MD5 does not match the component list
  kWriteSevenZipLibraryFailed = 8,     // writing the 7-Zip library failed
  kExpectedFileMissing = 9,            // a file the install expects never appeared
  kAnotherInstallerRunning = 101,      // another installer runs (reported only: that run exits with 0)
  kInstallCancelled = 102,             // the install was cancelled
  kEngineThreadOutlivedFinish = 103,   // the engine did not end within 3 s of finishing
  kSerialiseRequestFailed = 104,       // the client-update request could not be written
  kWindowUnavailable = 105,            // the window front end could not run: its skin or a control is missing
  kEngineThreadStartFailed = 106,      // the thread that runs the engine could not be made
  kDisplayUnavailable = 107,           // the install window could not open: the machine has no usable display
};

// Bits of GlobalConfig::ctrl_flags: the install configuration's "ctrl_code", to which the
// command-line option "app-install-mode" adds kCtrlShowProgress. CtrlFlags carries the first
// three to the store.
enum CtrlFlagBit : int {
  kCtrlRequestEnvtest = 1,     // the store's environment check is requested
  kCtrlRelateEngine = 2,       // the install targets the engine only
  kCtrlShowProgress = 4,       // app-install mode: the store client then installs an app
  kCtrlFailureUninstalls = 8,  // a failed or cancelled new install ends with the failure box and
                               // the uninstaller
};

// An image shown while installing; `loaded` and `local_path` are set by the window's loader.
struct CarouselImage {
  bool loaded = false;
  std::string url;
  std::wstring local_path;
};

class GlobalConfig final {
 public:
  // The process's instance, built from the process command line.
  static GlobalConfig& Instance();

  // An instance over `command_line` (a Windows command line, program first); the program uses
  // Instance(), tests build their own.
  explicit GlobalConfig(const std::wstring& command_line);

  GlobalConfig(const GlobalConfig&) = delete;
  GlobalConfig& operator=(const GlobalConfig&) = delete;

  // Start-up's configuration steps; false when start-up must stop (a resume without a task).
  bool Init();

  // Steps of Init, in its order.
  bool InitInstallConfig();
  void ReadInstallConfig();
  void InitInstallPaths();
  void ParseCmd();
  void ParsePseudoProtocolRid();

  std::string GetExpId() const { return exp_id.Get(); }

  // Written at start-up; the front end changes its options and the engine corvane_main_version.
  Guarded<InstallConfig> install_config;
  int ctrl_flags = 0;
  int resume_count = 0;
  int from = 0;
  cmdline::WideParser cmd_parser;
  bool full_install = false;
  bool disable_self_update = false;
  bool show_install_tips = false;
  std::atomic<int> install_error_code{kInstallOk};
  std::atomic<int> detail_code_0{0};
  std::atomic<int> detail_code_1{0};
  std::atomic<int> detail_code_2{0};
  std::atomic<int> detail_code_3{0};
  Guarded<std::string> error_message;
  Guarded<std::string> error_message_1;
  Guarded<std::string> error_message_2;
  Guarded<std::string> current_component;
  wchar_t install_drive = 0;
  std::vector<wchar_t> ssd_drives;
  std::wstring component_dir;
  Guarded<std::wstring> install_dir;  // the window's folder picker may replace it
  std::wstring data_dir;
  std::atomic<bool> authorize_selected{false};
  Guarded<std::vector<CarouselImage>> carousel_images;
  std::atomic<bool> desktop_link_created{false};
  std::string sdk_product;
  int install_ui = 0;
  int engine_type = 0;
  int install_action = 0;
  Guarded<std::string> exp_id;  // written by the engine, read by reporting threads
  std::string install_source;
  std::string report_data;
  std::string rid;
  int disk_strategy = -1;
  std::atomic<std::int64_t> install_duration{0};     // 100-ns units
  std::atomic<std::int64_t> install_start_ticks{0};  // 100-ns units
  std::string window_config;
  bool fetch_app_detail = false;

};

// "store_ui_dll.dll" in the store client's versioned folder (not created).
std::wstring GetStoreUiDllPath();
// Facts about the installed store client, each computed once per process.
bool IsStoreInstalled();
bool IsStoreFullyInstalled();
bool NeedsReinstall();
// Whether the app named by the configuration is brought up after the install.
bool ShouldPullupApp();
// Whether the install comes from the engine SDK.
bool IsSdkSource();
