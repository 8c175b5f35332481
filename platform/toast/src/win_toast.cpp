/*
 * Records toasts in a journal instead of displaying them. initialize checks the system version,
 * the two names and the Start-menu shortcut, and showToast is refused until it has succeeded. One
 * shared instance holds the names, the set-up flag, the next id and the handlers under a single
 * mutex. The names are read at each call, so one changed after set-up appears in later toasts
 * without another initialize.
 */
#include <shlobj.h>

#include <filesystem>

#include "wintoastlib.h"
#include "win32/journal.h"
#include "win32/shell_link_file.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace WinToastLib {
namespace {

const char* TemplateName(WinToastTemplate::WinToastTemplateType type) {
  // Indexed by the enum's value, so the order must follow WinToastTemplateType: Text01 is 4 and
  // picks the fifth name.
  static const char* const kNames[] = {"ImageAndText01", "ImageAndText02", "ImageAndText03", "ImageAndText04",
                                       "Text01",         "Text02",         "Text03",         "Text04"};
  return kNames[static_cast<int>(type)];
}

const char* DurationName(WinToastTemplate::Duration duration) {
  return duration == WinToastTemplate::Long ? "long" : duration == WinToastTemplate::Short ? "short" : "system";
}

const char* AudioOptionName(WinToastTemplate::AudioOption option) {
  return option == WinToastTemplate::Silent ? "silent" : option == WinToastTemplate::Loop ? "loop" : "default";
}

// Makes sure the Start-menu programs folder holds "<app name>.lnk"; false when it cannot.
bool EnsureShortcut(const std::wstring& app_name, const std::wstring& aumi, bool& created) {
  created = false;
  wchar_t app_data[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, app_data) != S_OK) return false;
  const std::wstring folder = std::wstring(app_data) + L"\\Microsoft\\Windows\\Start Menu\\Programs";
  const std::wstring link = folder + L"\\" + app_name + L".lnk";
  // An existing link is a success with `created` still false; its contents are not read or
  // compared.
  if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const auto host = platform::HostPath(folder);
  std::error_code ec;
  // The comma expression creates the folders, then tests only `ec`: create_directories also
  // returns false when the folder already exists, which is no failure here.
  if (!host || (std::filesystem::create_directories(*host, ec), ec)) return false;
  wchar_t program[32768];
  const DWORD length = GetModuleFileNameW(nullptr, program, 32768);
  // A path that does not fit is cut and reported with the full buffer size, so that length is
  // refused along with 0.
  if (length == 0 || length >= 32768) return false;
  platform::shell::ShellLinkSpec spec;
  spec.target = program;
  // Keeps what precedes the last backslash: C:\App\run.exe gives C:\App.
  spec.working_directory = spec.target.substr(0, spec.target.find_last_of(L'\\'));
  spec.app_user_model_id = aumi;
  created = platform::shell::WriteShellLinkFile(link, spec) == S_OK;
  return created;
}

// Callers may pass no error pointer; the code is then dropped.
void SetError(WinToast::WinToastError* error, WinToast::WinToastError value) {
  if (error) *error = value;
}

}  // namespace

WinToast* WinToast::instance() {
  static auto* toast = new WinToast;  // lives until exit: the kit keeps handlers to the end
  return toast;
}

bool WinToast::isCompatible() {
  DWORD major = 0, minor = 0, build = 0;
  RtlGetNtVersionNumbers(&major, &minor, &build);
  // Windows 8 reports 6.2, so 6.1 fails while 6.2 and 10.0 pass.
  return major > 6 || (major == 6 && minor >= 2);
}

void WinToast::setAppName(const std::wstring& appName) {
  std::lock_guard lock(mutex_);
  app_name_ = appName;
}

void WinToast::setAppUserModelId(const std::wstring& aumi) {
  std::lock_guard lock(mutex_);
  aumi_ = aumi;
}

bool WinToast::initialize(WinToastError* error) {
  std::lock_guard lock(mutex_);
  // Cleared before the checks, so a failed repeat leaves the instance uninitialized even after an
  // earlier success.
  initialized_ = false;
  if (!isCompatible()) {
    SetError(error, SystemNotSupported);
    return false;
  }
  if (app_name_.empty() || aumi_.empty()) {
    SetError(error, InvalidParameters);
    return false;
  }
  bool created = false;
  if (!EnsureShortcut(app_name_, aumi_, created)) {
    SetError(error, ShellLinkNotCreated);
    return false;
  }
  platform::journal::Record("toast_initialized", {{"app_name", platform::WideToUtf8(app_name_)},
                                                  {"app_user_model_id", platform::WideToUtf8(aumi_)},
                                                  {"shortcut_created", created}});
  initialized_ = true;
  SetError(error, NoError);
  return true;
}

bool WinToast::isInitialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

INT64 WinToast::showToast(const WinToastTemplate& toast, IWinToastHandler* handler, WinToastError* error) {
  // Owned before any check, so the early returns delete the handler. Being declared before the
  // lock, it is destroyed after the mutex is released, and a handler's destructor can call back
  // into this class without deadlock.
  std::unique_ptr<IWinToastHandler> owned(handler);
  std::lock_guard lock(mutex_);
  if (!initialized_) {
    SetError(error, NotInitialized);
    return -1;
  }
  if (!owned) {
    SetError(error, InvalidHandler);
    return -1;
  }
  // Taken after the checks, so a refused toast uses up no id; the first is 0, apart from the -1 of
  // a failure.
  const INT64 id = next_id_++;
  nlohmann::json lines = nlohmann::json::array();
  for (const auto& line : toast.textFields()) lines.push_back(platform::WideToUtf8(line));
  platform::journal::Record("toast_shown", {{"id", id},
                                            {"app_name", platform::WideToUtf8(app_name_)},
                                            {"app_user_model_id", platform::WideToUtf8(aumi_)},
                                            {"template", TemplateName(toast.type())},
                                            {"lines", lines},
                                            {"duration", DurationName(toast.duration())},
                                            {"audio_option", AudioOptionName(toast.audioOption())},
                                            {"audio_path", platform::WideToUtf8(toast.audioPath())},
                                            {"image_path", platform::WideToUtf8(toast.imagePath())}});
  // The id is new to the map, so emplace takes the handler over.
  handlers_.emplace(id, std::move(owned));
  SetError(error, NoError);
  return id;
}

}  // namespace WinToastLib
