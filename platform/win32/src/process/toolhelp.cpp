#include "win32/toolhelp.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool EnvironmentNamesRoot(const std::string& environ_block, const std::string& root) {
  const std::string wanted = "PLATFORM_ROOT=" + root;
  for (std::size_t start = 0; start < environ_block.size();) {
    const std::size_t end = std::min(environ_block.find('\0', start), environ_block.size());
    if (environ_block.compare(start, end - start, wanted) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A process that has just been started can show its new image before the kernel has laid out its
// environment (the starter resumes mid-exec): read again for a moment before taking it as empty.
std::string ReadEnvironment(const fs::path& proc_dir) {
  std::string block = ReadWhole(proc_dir / "environ");
  for (int attempt = 0; block.empty() && attempt < 50 && fs::exists(proc_dir); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    block = ReadWhole(proc_dir / "environ");
  }
  return block;
}

bool InsideFolder(const std::string& path, const fs::path& folder) {
  const std::string prefix = folder.lexically_normal().string();
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/';
}

// Parent and thread count from /proc/<pid>/stat; the short name in it is skipped as a whole.
void ReadStat(const fs::path& proc_dir, ProcessRow& row) {
  const std::string stat = ReadWhole(proc_dir / "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return;
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = close + 2; i <= stat.size(); ++i) {
    if (i == stat.size() || stat[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += stat[i];
    }
  }
  // Fields after the name: state(0) ppid(1) ... num_threads(17).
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
    std::error_code link_error;
    std::string image = fs::read_symlink(it->path() / "exe", link_error).string();
    if (link_error || image.empty()) continue;  // kernel threads and processes we may not inspect
    if (constexpr std::string_view kDeleted = " (deleted)"; image.ends_with(kDeleted)) image.resize(image.size() - kDeleted.size());
    const DWORD pid = static_cast<DWORD>(std::strtoul(name.c_str(), nullptr, 10));
    bool ours = static_cast<pid_t>(pid) == own || EnvironmentNamesRoot(ReadEnvironment(it->path()), root_path);
    for (const auto& drive : drives) ours = ours || InsideFolder(image, drive.folder);
    if (!ours) continue;
    ProcessRow row;
    row.pid = pid;
    row.exe_name = platform::Utf8ToWide(fs::path(image).filename().string());
    ReadStat(it->path(), row);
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
