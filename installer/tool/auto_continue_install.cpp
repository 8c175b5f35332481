/*
 * Saves an interrupted installation as a JSON task file, reads it back later, and manages the Run
 * value that starts the launcher at log-on. Saving and registering are separate calls, while
 * removing a task undoes both. JSON errors in the saved text are caught here and become an empty
 * result or an empty package name.
 */
#include "tool/auto_continue_install.h"

#include <windows.h>

#include "common/process/command_line.h"
#include "common/base/file_helper.h"
#include "common/base/logger.h"
#include "common/config/multi_inst.h"
#include "common/reporting/reporter.h"
#include "common/config/registry_helper.h"
#include "common/base/scoped_handle.h"
#include "common/http/staged_file.h"
#include "common/base/strict_json.h"
#include "common/base/text_util.h"

namespace {

using nlohmann::json;

// A task file is a few kilobytes; anything far larger is not one.
constexpr LONGLONG kMaxTaskFileSize = 16 * 1024 * 1024;

// Lies under the current user's hive in both uses below. Registering and unregistering must use
// the same key and value name, or the entry would outlive its task.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValueName[] = L"CorvaneInstaller";
// A task continued this often is not saved again.
constexpr int kMaxContinueCount = 3;

std::wstring TaskFolder(const std::wstring& data_dir) { return data_dir + L"\\continue_install_task"; }
std::wstring TaskFilePath(const std::wstring& data_dir) { return TaskFolder(data_dir) + L"\\task.json"; }

// Throws for a non-object as well as for a missing key, both as json::exception, which the reader
// of the task file catches. The reference points into `object`, which must outlive it.
const json& Member(const json& object, const char* key) {
  if (!object.is_object()) throw json::type_error::create(302, "task must be an object", &object);
  return object.at(key);
}

}  // namespace

json ContinueInstallTask::ToJson() const {
  return json{{"count", count}, {"display_name", display_name}, {"installer_param", installer_param},
              {"timestamp", timestamp}};
}

ContinueInstallTask ContinueInstallTask::FromJson(const json& object) {
  ContinueInstallTask task;
  task.count = strict_json::ReadInt(Member(object, "count"), strict_json::Bool::kAsNumber);
  task.installer_param = strict_json::ReadString(Member(object, "installer_param"));
  task.display_name = strict_json::ReadString(Member(object, "display_name"));
  task.timestamp = strict_json::ReadUint32(Member(object, "timestamp"), strict_json::Bool::kAsNumber);
  return task;
}

// The event goes out even when the package name cannot be read: broken JSON, a missing "app_id"
// and one that is not text all end in the catch and leave the name empty.
void report(int action, int result, const std::string& from_source, int count, int extra_code) {
  std::string package_name;
  try {
    package_name = strict_json::Parse(from_source).at("app_id").get<std::string>();
  } catch (const json::exception& error) {
    LOG("auto continue install. report. parse json failed e:{}", error.what());
  }
  corvane_report::Reporter::GetInstance().Report("auto_continue_install",
                                                 {{"action", std::to_string(action)},
                                                  {"proc_name", WideToUtf8(GetExeStem())},
                                                  {"result", std::to_string(result)},
                                                  {"from_source", from_source},
                                                  {"count", std::to_string(count)},
                                                  {"pkgname", package_name},
                                                  {"extra_code", std::to_string(extra_code)}});
}

void RegisterAutoContinueInstall() {
  const std::wstring launcher =
      MultiInst::GetInstance().GetComponentDir(ComponentType::kStore, true) + L"\\CorvaneLauncher.exe";
  const std::wstring arguments = BuildCommandLine(
      {{"auto-continue-install", "1"}, {"from", "9"}, {"launch-proc-name", "CorvaneInstaller.exe"}});
  // The quotes keep a launcher path with spaces in one piece when Windows runs the value.
  registry::WriteString(HKEY_CURRENT_USER, kRunKey, kRunValueName, L"\"" + launcher + L"\" " + arguments);
}

void UnregisterAutoContinueInstall() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, kRunValueName);
  RegCloseKey(key);
}

// Checks the count and the data folder before touching the disk, so a refused task leaves an
// earlier file as it was.
bool SaveContinueInstallTaskInfo(const ContinueInstallTask& task) {
  // Counts 0, 1 and 2 can be saved; 3 is refused.
  if (task.count >= kMaxContinueCount) {
    LOG("save continue install task limit! {} {}", task.count, kMaxContinueCount);
    report(2, 1, task.installer_param, task.count, 0);
    return false;
  }
  const std::wstring data_dir = MultiInst::GetInstance().GetDataDir();
  if (data_dir.empty() || !FileExists(data_dir)) {
    LOG("data dir not exist");
    report(2, 2, task.installer_param, task.count, 0);
    return false;
  }
  if (!EnsureDirectory(TaskFolder(data_dir))) {
    report(2, 0, task.installer_param, task.count, 0);
    return false;
  }
  const std::wstring path = TaskFilePath(data_dir);
  StagedFile file(path);
  if (file.Open() != 0) {
    LOG("file save fail {}", WideToUtf8(path));
    return false;
  }
  // Writes compact JSON. Invalid UTF-8 in a text is replaced by U+FFFD; with the default handler,
  // dump would throw out of this function.
  const std::string text = task.ToJson().dump(-1, ' ', false, json::error_handler_t::replace);
  // The order matters: Commit puts the text in place under its final name, so it runs only after
  // the write and the flush have succeeded.
  if (!file.Write(text.data(), text.size()) || !file.Flush() || !file.Commit()) {
    LOG("file save fail {}", WideToUtf8(path));
    report(2, 0, task.installer_param, task.count, 0);
    return false;
  }
  LOG("save task info {}", WideToUtf8(path));
  report(2, 1, task.installer_param, task.count, 0);
  return true;
}

void RemoveContinueInstallTask(const std::string& from_source, int count, int extra_code) {
  // Comes before the data folder check, so the log-on start is removed even when the early return
  // is taken.
  UnregisterAutoContinueInstall();
  const std::wstring data_dir = MultiInst::GetInstance().GetDataDir();
  if (!FileExists(data_dir)) {
    LOG("data dir not exist");
    return;
  }
  const std::wstring path = TaskFilePath(data_dir);
  // GetLastError is read at once, before the calls below can change it.
  DWORD code = DeleteFileW(path.c_str()) ? ERROR_SUCCESS : GetLastError();
  // A file that is already gone is the wanted state, so it is reported as 0.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) code = ERROR_SUCCESS;
  LOG("remove continue install task file. path {} code {}", WideToUtf8(path), code);
  report(3, static_cast<int>(code), from_source, count, extra_code);
}

std::optional<ContinueInstallTask> TryGetContinueInstallTaskInfo() {
  const std::wstring data_dir = MultiInst::GetInstance().GetDataDir();
  if (!FileExists(data_dir)) return std::nullopt;
  const auto content = ReadFileBounded(TaskFilePath(data_dir), kMaxTaskFileSize);
  if (!content) return std::nullopt;
  ContinueInstallTask task;
  try {
    // Parsing and conversion share one try, so a half-filled task is never returned. A task read
    // with count 3 is still returned, though saving it unchanged would be refused.
    task = ContinueInstallTask::FromJson(strict_json::Parse(*content));
  } catch (const json::exception& error) {
    LOG("try get task info. parse json failed e:{}", error.what());
    return std::nullopt;
  }
  report(3, 1, task.installer_param, task.count, 0);
  return task;
}
