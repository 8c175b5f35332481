/*
 * Keeps a described Windows machine in one host folder and translates paths between the two. The
 * first Get, or a call to Use, builds the shared SystemRoot: LayOut creates the folder, writes a
 * default machine.json if there is none, loads it and creates the drive and known folders.
 * Accessors then read the description in memory under mutex_, while SetMachine writes the file
 * first and loads it back. A separate flock orders the processes that share the folder. MapPath
 * and WindowsPath rest on the drive table derived from the description, and a description file
 * that cannot be used ends the process.
 */
#include "win32/system_root.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "win32/bounded_json.h"
#include "win32/machine_description.h"
#include "win32/wide.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Exit code of a process stopped by an unusable machine description or system root (sysexits'
// EX_CONFIG).
constexpr int kUnusableMachineExitCode = 78;
constexpr std::size_t kMaxDescriptionBytes = 1024 * 1024;

std::unique_ptr<SystemRoot>& Instance() {
  static auto* instance = new std::unique_ptr<SystemRoot>;  // never destroyed: used at exit
  return *instance;
}

// Guards the pointer held by Instance(); the contents of the object have their own mutex_.
std::mutex& InstanceMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Tries PLATFORM_ROOT, XDG_DATA_HOME, HOME and then /tmp, and an empty variable counts as unset.
// Get calls this only while no instance exists, so a program that called Use first prints no note.
fs::path DefaultRootFolder() {
  if (const char* env = std::getenv("PLATFORM_ROOT"); env && *env) return fs::absolute(env);
  fs::path folder;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    folder = fs::path(data) / "corvane" / "root";
  } else {
    const char* home = std::getenv("HOME");
    folder = fs::path(home && *home ? home : "/tmp") / ".local" / "share" / "corvane" / "root";
  }
  // A program run by hand without a root named would otherwise change this one unnoticed. The
  // programs the platform starts always get PLATFORM_ROOT, so they stay quiet.
  const std::string note = std::string(program_invocation_short_name) +
                           ": PLATFORM_ROOT is not set; using the system root " + folder.string() + "\n";
  std::fputs(note.c_str(), stderr);
  return folder;
}

// getpwuid_r: threads ask for the name at once, and getpwuid's one shared record is not theirs.
std::string HostUserName() {
  passwd record{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      *found->pw_name) {
    return found->pw_name;
  }
  return "user";
}

nlohmann::json DefaultMachine() {
  char host[256] = {};
  // The last byte is held back and stays zero, so a host name that fills the buffer is still
  // terminated.
  gethostname(host, sizeof host - 1);
  std::string computer = *host ? host : "CORVANE-PC";
  for (auto& c : computer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {
      {"windows", {{"major", 10}, {"minor", 0}, {"build", 19045}, {"product_type", 1},
                   {"product_name", "Windows 10 Pro"}, {"display_version", "22H2"}, {"ubr", 3803}}},
      {"user", HostUserName()},
      {"computer_name", computer},
      {"elevated", true},
      {"ansi_code_page", 1252},
      {"drives", nlohmann::json::array({{{"letter", "C"}}})},
      {"settings", nlohmann::json::object()},
  };
}

// Reload reads machine.json without the file lock, so new content goes to a temporary file in the
// same folder and a rename swaps it in: a reader sees the old text or the new. The temporary name
// differs per process but not per thread, so callers hold the layout lock.
void WriteFileAtomically(const fs::path& target, const std::string& content) {
  const fs::path temp = target.string() + ".tmp" + std::to_string(getpid());
  {
    // The scope closes the stream, which hands buffered text to the file before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
  }
  fs::rename(temp, target);
}

// Holds an exclusive flock on a file for the lifetime of the object.
class FileLock final {
 public:
  // O_CLOEXEC keeps started programs from inheriting the descriptor and, with it, the lock. The
  // flock belongs to this one open, so a second FileLock on the same path waits even inside one
  // process and must not be nested.
  explicit FileLock(const fs::path& file) : fd_(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// The drive table of a checked description (every entry an object with one letter).
std::vector<DriveInfo> DrivesOf(const nlohmann::json& machine, const fs::path& root) {
  // A description without "drives" still gets a C: drive.
  const nlohmann::json list = machine.value("drives", nlohmann::json::array({{{"letter", "C"}}}));
  std::vector<DriveInfo> drives;
  for (const auto& entry : list) {
    const std::string letter = entry.at("letter").get<std::string>();
    // The defaults of DriveInfo serve as fallbacks below, so an absent key leaves its field
    // unchanged.
    DriveInfo drive;
    drive.letter = static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(letter[0])));
    drive.type = entry.value("type", drive.type);
    drive.file_system = entry.value("file_system", drive.file_system);
    drive.bus = entry.value("bus", drive.bus);
    drive.disk_number = entry.value("disk_number", drive.disk_number);
    drive.solid_state = entry.value("solid_state", drive.solid_state);
    // Follows solid_state when not given, so it must be read after that field.
    drive.trim = entry.value("trim", drive.solid_state);
    drive.rotation_rate = entry.value("rotation_rate", drive.rotation_rate);
    drive.read_only = entry.value("read_only", drive.read_only);
    drive.storage_queries_fail = entry.value("storage_queries_fail", drive.storage_queries_fail);
    drive.model = entry.value("model", drive.model);
    drive.serial = entry.value("serial", drive.serial);
    drive.volume_label = Utf8ToWide(entry.value("volume_label", std::string()));
    drive.volume_serial = entry.value("volume_serial", drive.volume_serial);
    if (entry.contains("free_bytes")) drive.free_bytes = entry["free_bytes"].get<std::uint64_t>();
    if (entry.contains("total_bytes")) drive.total_bytes = entry["total_bytes"].get<std::uint64_t>();
    const std::string folder = entry.value("folder", std::string());
    // Without a folder of its own, drive C: lives in <root>/drives/C. The letter is already upper
    // case here, so "c" and "C" name the same folder.
    drive.folder = folder.empty() ? root / "drives" / std::string(1, static_cast<char>(drive.letter)) : fs::path(folder);
    drives.push_back(std::move(drive));
  }
  return drives;
}

// A run on a machine that cannot be used would act on made-up facts (its analytics sent to the
// built-in hosts, say): the process stops at once and says what is wrong.
[[noreturn]] void StopOnUnusableMachine(const std::string& what, const fs::path& file, const std::string& problem) {
  const std::string message = what + " " + file.string() + ": " + problem + "\n";
  std::fputs(message.c_str(), stderr);
  // std::_Exit runs no exit handlers or destructors and need not flush streams, hence the explicit
  // flush.
  std::fflush(stderr);
  std::_Exit(kUnusableMachineExitCode);
}

[[noreturn]] void StopOnBadDescription(const fs::path& file, const std::string& problem) {
  StopOnUnusableMachine("machine description", file, problem);
}

// Returns only a description that has passed every check here; each failure ends the process
// instead of reaching the caller.
nlohmann::json ReadDescription(const fs::path& file) {
  // A folder or a pipe in its place would fail or block the read.
  std::error_code error;
  if (!fs::is_regular_file(file, error)) StopOnBadDescription(file, "not a file");
  std::ifstream in(file, std::ios::binary);
  // Read in pieces: the description is small, and every program reads it as it starts.
  std::string text;
  char piece[16 << 10];
  // The last, short read fails but still delivers bytes, so gcount decides. A 20000-byte file
  // comes as 16384 bytes, then 3616 with the stream at its end, and the next read gives 0 and ends
  // the loop.
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {  // a read error sets badbit, never throws
    text.append(piece, static_cast<std::size_t>(in.gcount()));
    // Checked after each piece, so an oversized file is given up at most one piece past the limit.
    // Exactly 1 MiB is accepted.
    if (text.size() > kMaxDescriptionBytes) StopOnBadDescription(file, "larger than 1 MiB");
  }
  // A file that could not be opened also ends up here: its first read fails without reaching the
  // end of the file.
  if (in.bad() || !in.eof()) StopOnBadDescription(file, "cannot be read");
  nlohmann::json machine;
  try {
    machine = bounded_json::Parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    StopOnBadDescription(file, std::string("not valid JSON: ") + error.what());
  }
  // DrivesOf and the typed accessors use the entries without checking their shape again.
  if (const auto problem = machine_description::Problem(machine)) StopOnBadDescription(file, *problem);
  return machine;
}

}  // namespace

// The lock is held while the object is built, so threads that ask at the same time wait for one
// finished instance. For the same reason nothing that runs during LayOut may call Get: the mutex
// is not recursive.
SystemRoot& SystemRoot::Get() {
  std::lock_guard lock(InstanceMutex());
  auto& instance = Instance();
  if (!instance) instance.reset(new SystemRoot(DefaultRootFolder()));
  return *instance;
}

// Replaces the shared object, so a reference obtained from Get earlier ends with this call.
// Programs started later inherit the variable, and the absolute path holds for them whatever their
// working directory is.
void SystemRoot::Use(const fs::path& folder) {
  const fs::path absolute = fs::absolute(folder);
  setenv("PLATFORM_ROOT", absolute.c_str(), 1);
  std::lock_guard lock(InstanceMutex());
  Instance().reset(new SystemRoot(absolute));
}

SystemRoot::SystemRoot(fs::path path) : path_(std::move(path)) {
  try {
    LayOut();
  } catch (const fs::filesystem_error& error) {  // a file in its place, a folder nobody may write
    StopOnUnusableMachine("system root", path_, std::string("cannot be laid out: ") + error.what());
  }
}

// The order matters: the folder must exist before the lock file in it can be opened, and the
// description must be loaded before the drive table and the user name can be read.
void SystemRoot::LayOut() {
  fs::create_directories(path_);
  FileLock lock(path_ / ".layout.lock");
  const fs::path machine_file = path_ / "machine.json";
  // Tested under the lock, so of several processes starting on a new folder one writes the default
  // and the others keep it.
  if (!fs::exists(machine_file)) WriteFileAtomically(machine_file, DefaultMachine().dump(2));
  fs::create_directories(path_ / "kobj" / "Global");
  fs::create_directories(path_ / "kobj" / "Local");
  Load();
  for (const auto& drive : Drives()) fs::create_directories(drive.folder);
  for (const char* name : {"Windows", "System", "ProgramFiles", "ProgramFilesX86", "ProgramData", "Public",
                           "RoamingAppData", "LocalAppData", "Temp", "Desktop", "CommonDesktop", "Programs",
                           "Startup", "CommonPrograms"}) {
    // Takes *this rather than going through HostPath, which would call Get and wait for the mutex
    // held during construction. Without a C: drive, MapPath returns nothing and the folder is
    // skipped.
    if (auto host = MapPath(*this, KnownFolder(name))) fs::create_directories(*host);
  }
}

// The file is read and checked before the mutex is taken, so accessors do not wait for the disk.
// The drive cache is dropped under the same lock as the swap, so it cannot outlive the description
// it came from.
void SystemRoot::Load() {
  nlohmann::json machine = ReadDescription(path_ / "machine.json");
  std::lock_guard lock(mutex_);
  machine_ = std::move(machine);
  drives_.reset();
}

// Picks up a machine.json that another process has replaced. Unlike SetMachine, it creates no
// folders for new drives.
void SystemRoot::Reload() { Load(); }

// Symbolic links are followed; a missing or unreadable bundle gives nullopt, as the error_code
// overload does not throw.
std::optional<fs::path> SystemRoot::TrustedCaFile() const {
  std::error_code ec;
  fs::path bundle = CaBundle();
  if (!fs::is_regular_file(bundle, ec)) return std::nullopt;
  return bundle;
}

// Returns a copy, so a later Load does not change what the caller holds.
nlohmann::json SystemRoot::Machine() const {
  std::lock_guard lock(mutex_);
  return machine_;
}

// Looks at top-level keys only. A key present with the value null yields a JSON null, not nullopt.
std::optional<nlohmann::json> SystemRoot::MachineEntry(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = machine_.find(name);
  if (it == machine_.end()) return std::nullopt;
  return *it;
}

// An invalid description throws before the file or the memory is touched.
void SystemRoot::SetMachine(const nlohmann::json& machine) {
  if (const auto problem = machine_description::Problem(machine)) throw std::invalid_argument("machine description: " + *problem);
  {
    FileLock lock(path_ / ".layout.lock");
    WriteFileAtomically(path_ / "machine.json", machine.dump(2));
  }
  // Reads the file back instead of storing the argument, so memory holds what is on disk. The file
  // lock has been released by then.
  Load();
  for (const auto& drive : Drives()) fs::create_directories(drive.folder);
}

// Follows JSON merge patch: objects merge key by key, null deletes a key, and an array is replaced
// whole. A patch of {"drives": [{"letter": "D"}]} therefore leaves D: as the single drive.
void SystemRoot::PatchMachine(const nlohmann::json& patch) {
  nlohmann::json machine = Machine();
  machine.merge_patch(patch);
  SetMachine(machine);
}

std::wstring SystemRoot::UserName() const { return Utf8ToWide(Machine().value("user", HostUserName())); }

std::wstring SystemRoot::ComputerName() const { return Utf8ToWide(Machine().value("computer_name", "CORVANE-PC")); }

bool SystemRoot::Elevated() const { return Machine().value("elevated", true); }

// Gives strings without quotes and other values as JSON text, so "5" and 5 both read as 5, and
// true reads as true. An absent or null setting gives the fallback.
std::string SystemRoot::Setting(std::string_view name, std::string_view fallback) const {
  std::lock_guard lock(mutex_);
  const auto settings = machine_.find("settings");
  if (settings == machine_.end() || !settings->is_object()) return std::string(fallback);
  const auto it = settings->find(std::string(name));
  if (it == settings->end() || it->is_null()) return std::string(fallback);
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::vector<DriveInfo> SystemRoot::Drives() const {
  std::lock_guard lock(mutex_);
  return DrivesLocked();
}

// The caller must hold mutex_ and must not keep the reference after releasing it, because Load
// discards the vector. The table is built on first use after each load.
const std::vector<DriveInfo>& SystemRoot::DrivesLocked() const {
  if (!drives_) drives_ = DrivesOf(machine_, path_);
  return *drives_;
}

std::optional<DriveInfo> SystemRoot::Drive(wchar_t letter) const {
  letter = UpperCase(letter);
  {
    // The table is searched first, so a description may define a Z: of its own.
    std::lock_guard lock(mutex_);
    for (const auto& drive : DrivesLocked())
      if (drive.letter == letter) return drive;
  }
  if (letter == L'Z') {  // the host's own file system, outside the drive table
    DriveInfo host;
    host.letter = L'Z';
    host.type = "remote";
    host.file_system = "ext4";
    host.folder = "/";
    return host;
  }
  return std::nullopt;
}

std::wstring SystemRoot::KnownFolder(std::string_view name) const {
  static const std::map<std::string_view, std::wstring_view> kMachineFolders = {
      {"Windows", L"C:\\Windows"},
      {"System", L"C:\\Windows\\System32"},
      {"ProgramFiles", L"C:\\Program Files"},
      {"ProgramFilesX86", L"C:\\Program Files (x86)"},
      {"ProgramData", L"C:\\ProgramData"},
      {"Users", L"C:\\Users"},
      {"Public", L"C:\\Users\\Public"},
      {"CommonDesktop", L"C:\\Users\\Public\\Desktop"},
      {"CommonStartMenu", L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
      {"CommonPrograms", L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"}};
  // Below the user's profile folder.
  static const std::map<std::string_view, std::wstring_view> kProfileFolders = {
      {"Profile", L""},
      {"RoamingAppData", L"\\AppData\\Roaming"},
      {"LocalAppData", L"\\AppData\\Local"},
      {"Temp", L"\\AppData\\Local\\Temp"},
      {"Desktop", L"\\Desktop"},
      {"StartMenu", L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
      {"Programs", L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
      {"Startup", L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"}};
  if (const auto it = kMachineFolders.find(name); it != kMachineFolders.end()) return std::wstring(it->second);
  if (const auto it = kProfileFolders.find(name); it != kProfileFolders.end())
    return L"C:\\Users\\" + UserName() + std::wstring(it->second);
  return {};
}

std::optional<fs::path> HostPath(std::wstring_view windows_path) {
  return MapPath(SystemRoot::Get(), windows_path);
}

// The result need not exist on the host, which lets callers create files through it. Devices,
// network shares and drives missing from the table give nullopt.
std::optional<fs::path> MapPath(const SystemRoot& root, std::wstring_view windows_path) {
  std::wstring path(windows_path);
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  // Must come before the next test, which would reject \\?\C:\x for its leading backslashes; here
  // it becomes C:\x.
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  if (path.rfind(L"\\\\", 0) == 0) return std::nullopt;  // devices and network shares are not files here

  // Without a drive letter the path is passed on with its slashes turned, so data\a.txt becomes
  // data/a.txt. No case matching or ".." handling is applied.
  if (path.size() < 2 || path[1] != L':' || !std::iswalpha(path[0])) {
    std::string relative = WideToUtf8(path);
    for (auto& c : relative)
      if (c == '\\') c = '/';
    return fs::path(relative);
  }

  const auto drive = root.Drive(path[0]);
  if (!drive) return std::nullopt;

  std::vector<std::wstring> parts;
  // Skips the letter and colon. C:x and C:\x therefore give the same parts, as no current folder
  // per drive is kept.
  std::size_t start = 2;
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring part = path.substr(start, end - start);
    // Worked out on the text, and at the drive root it has no effect: C:\..\a\..\b leaves the
    // single part b.
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }

  // Host names are case-sensitive, so an exact match is preferred and otherwise the folder is
  // scanned for a name differing in case. With Windows on disk, C:\WINDOWS\new\a.txt becomes
  // Windows/new/a.txt: the first part is found by scanning, "new" is not, and the rest is appended
  // as written.
  fs::path resolved = drive->folder;
  bool searching = true;
  for (const auto& part : parts) {
    fs::path candidate = resolved / WideToUtf8(part);
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is missing still counts as
    // present.
    if (searching && !fs::exists(fs::symlink_status(candidate, ec))) {
      bool found = false;
      for (fs::directory_iterator it(resolved, ec), end; !ec && it != end; it.increment(ec)) {
        if (EqualsNoCase(Utf8ToWide(it->path().filename().string()), part)) {
          candidate = it->path();
          found = true;
          break;
        }
      }
      // Nothing can exist below a missing part, so further scans are pointless.
      searching = found;
    }
    resolved = std::move(candidate);
  }
  return resolved;
}

// Inverse of MapPath for absolute results. A path outside the drive folders goes to Z:, so
// /etc/hosts becomes Z:\etc\hosts.
std::wstring WindowsPath(const fs::path& host_path) {
  const fs::path normal = fs::absolute(host_path).lexically_normal();
  const std::string text = normal.string();
  const DriveInfo* best = nullptr;
  std::size_t best_length = 0;
  // `best` points into this copy, so it must live until the return.
  const auto drives = SystemRoot::Get().Drives();
  for (const auto& drive : drives) {
    std::string folder = drive.folder.lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The test for a slash after the prefix keeps a sibling such as drives/CX out of drives/C.
    const bool inside = text == folder || (text.rfind(folder, 0) == 0 && text.size() > folder.size() && text[folder.size()] == '/');
    // Drive folders may be nested; the longest match names the innermost one.
    if (inside && folder.size() > best_length) {
      best = &drive;
      best_length = folder.size();
    }
  }
  std::wstring rest = Utf8ToWide(best ? text.substr(best_length) : text);
  for (auto& c : rest)
    if (c == L'/') c = L'\\';
  while (rest.size() > 1 && rest.back() == L'\\') rest.pop_back();
  if (rest.empty()) rest = L"\\";
  return std::wstring(1, best ? best->letter : L'Z') + L":" + rest;
}

}  // namespace platform
