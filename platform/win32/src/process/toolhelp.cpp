#include "win32/toolhelp.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "launch_environment.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace fs = std::filesystem;

namespace {

struct ProcessRow {
  DWORD pid = 0;
  DWORD parent = 0;
  DWORD threads = 0;
  std::wstring exe_name;
};

class SnapshotObject final : public platform::HandleObject {
 public:
  explicit SnapshotObject(std::vector<ProcessRow> rows) : rows_(std::move(rows)) {}

  // Fills `entry` with row `index`; false past the end.
  bool Fill(std::size_t index, PROCESSENTRY32W* entry) {
    std::lock_guard lock(mutex_);
    if (index >= rows_.size()) return false;
    next_ = index + 1;
    const auto& row = rows_[index];
    std::memset(entry, 0, sizeof *entry);
    entry->dwSize = sizeof *entry;
    entry->th32ProcessID = row.pid;
    entry->th32ParentProcessID = row.parent;
    entry->cntThreads = row.threads;
    entry->pcPriClassBase = 8;
    const std::size_t length = std::min<std::size_t>(row.exe_name.size(), MAX_PATH - 1);
    std::memcpy(entry->szExeFile, row.exe_name.data(), length * sizeof(wchar_t));
    return true;
  }
  std::size_t Next() {
    std::lock_guard lock(mutex_);
    return next_;
  }

 private:
  std::mutex mutex_;
  std::vector<ProcessRow> rows_;
  std::size_t next_ = 0;
};

// The fields of /proc/<pid>/stat after the short name, which is skipped as a whole: state is
// the first.
std::vector<std::string> StatFields(pid_t pid) {
  const std::string stat = platform::host::ReadProcFile(pid, "stat");
  std::vector<std::string> fields;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::string field;
  for (std::size_t i = close + 2; i <= stat.size(); ++i) {
    if (i == stat.size() || stat[i] == ' ' || stat[i] == '\n') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += stat[i];
    }
  }
  return fields;
}

// Whether the kernel has laid out the process's environment: a process that has just been
// started shows its new image before that (the starter resumes mid-exec), and its environment
// reads empty until then. env_start (stat field 50) stays 0 until then; a zombie never gets one.
bool EnvironmentPending(pid_t pid) {
  const auto fields = StatFields(pid);
  constexpr std::size_t kEnvStart = 47;
  return fields.size() > kEnvStart && fields[0] != "Z" && fields[kEnvStart] == "0";
}

std::string ReadEnvironment(pid_t pid) {
  std::string block = platform::host::ReadProcFile(pid, "environ");
  if (!block.empty() || access(("/proc/" + std::to_string(pid) + "/environ").c_str(), R_OK) != 0) return block;
  // Waits for the exec to finish however busy the machine is; the bound only covers a process
  // stopped mid-exec.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (block.empty() && EnvironmentPending(pid) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    block = platform::host::ReadProcFile(pid, "environ");
  }
  return block;
}

bool EnvironmentNamesRoot(pid_t pid, const std::string& root) {
  const std::string environment = ReadEnvironment(pid);
  return platform::host::VariableValue(environment, platform::kRootVariable) == root;
}

bool InsideFolder(const std::string& path, const fs::path& folder) {
  const std::string prefix = folder.lexically_normal().string();
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/';
}

// Parent and thread count: fields state(0) ppid(1) ... num_threads(17).
void ReadStat(pid_t pid, ProcessRow& row) {
  const auto fields = StatFields(pid);
  if (fields.size() > 17) {
    row.parent = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
    row.threads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
  }
}

std::vector<ProcessRow> ListRootProcesses() {
  const auto& root = platform::SystemRoot::Get();
  const std::string root_path = root.Path().string();
  const auto drives = root.Drives();
  const pid_t own = getpid();
  std::vector<ProcessRow> rows;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) continue;
    const auto pid = static_cast<pid_t>(std::strtoul(name.c_str(), nullptr, 10));
    const fs::path image = platform::host::ImagePath(pid);
    if (image.empty()) continue;  // kernel threads and processes we may not inspect
    const std::string image_text = image.string();
    // The cheap checks first: the environment is read only for processes outside the drives.
    const bool ours = pid == own ||
                      std::any_of(drives.begin(), drives.end(),
                                  [&](const auto& drive) { return InsideFolder(image_text, drive.folder); }) ||
                      EnvironmentNamesRoot(pid, root_path);
    if (!ours) continue;
    ProcessRow row;
    row.pid = static_cast<DWORD>(pid);
    row.exe_name = platform::Utf8ToWide(image.filename().string());
    ReadStat(pid, row);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  return platform::RegisterHandle(std::make_shared<SnapshotObject>(ListRootProcesses()));
}

namespace {

// Fills `entry` from the snapshot at `index` (or the snapshot's next row when empty).
BOOL FillEntry(HANDLE snapshot, LPPROCESSENTRY32W entry, std::optional<std::size_t> index) {
  const auto object = platform::LookupHandleAs<SnapshotObject>(snapshot);
  if (!object) return FALSE;
  if (!entry || entry->dwSize < sizeof *entry) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!object->Fill(index.value_or(object->Next()), entry)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return FillEntry(snapshot, entry, 0); }

BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return FillEntry(snapshot, entry, std::nullopt); }
