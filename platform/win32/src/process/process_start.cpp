// Starting programs: finding the program for a Windows command line, the child's environment,
// posix_spawn, and the CreateProcess calls over it.
#include <fcntl.h>
#include <spawn.h>
#include "pidfd.h"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "host_process.h"
#include "launch_environment.h"
#include "process_object.h"
#include "win32/process.h"
#include "win32/system_root.h"
#include "win32/token.h"
#include "win32/wide.h"

extern char** environ;

namespace fs = std::filesystem;

namespace platform {
namespace {

// A dot counts only after the last separator, so a dotted folder does not pass for an extension:
// in "C:\a.b\tool" the last backslash is at 6 and the dot at 4, which gives false, and FindProgram
// then also tries "tool.exe".
bool HasExtension(std::wstring_view path) {
  const auto name_start = path.find_last_of(L"\\/:");
  const auto dot = path.rfind(L'.');
  return dot != std::wstring_view::npos && (name_start == std::wstring_view::npos || dot > name_start);
}

// The error code overload keeps a missing or unreadable path from throwing; either one simply
// counts as not found.
bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The host file for a program path as Windows would find it: the path itself, or with ".exe"
// when it has no extension; a bare name is looked for in the starter's folder, the system
// folder, the Windows folder and then the host's PATH.
std::optional<fs::path> FindProgram(std::wstring_view program, DWORD& error) {
  std::vector<std::wstring> names{std::wstring(program)};
  if (!HasExtension(program)) names.push_back(std::wstring(program) + L".exe");

  // The answer unless a path with a separator fails to map to the host, which changes it to
  // ERROR_PATH_NOT_FOUND. `error` is written even when the search succeeds, so it means something
  // only with an empty result.
  error = ERROR_FILE_NOT_FOUND;
  // A program given with a folder or drive is looked for only there; the search folders below are
  // for bare names.
  if (program.find_first_of(L"\\/:") != std::wstring_view::npos) {
    for (const auto& name : names) {
      const auto host = HostPath(name);
      if (!host) {
        error = ERROR_PATH_NOT_FOUND;
        continue;
      }
      if (IsRegularFile(*host)) return host;
    }
    return std::nullopt;
  }

  std::vector<fs::path> folders;
  if (const auto own = host::ImagePath(getpid()); !own.empty()) folders.push_back(own.parent_path());
  const auto& root = SystemRoot::Get();
  for (const char* known : {"System", "Windows"})
    if (auto host = HostPath(root.KnownFolder(known))) folders.push_back(*host);
  if (const char* path = std::getenv("PATH")) {
    std::string list = path;
    // Clamping `end` to the size handles the last entry, and empty entries are skipped. "/a::/b"
    // (size 6) gives "/a" for 0 to 2, nothing at 3, "/b" for 4 to 6, and stops at start 7.
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t end = std::min(list.find(':', start), list.size());
      if (end > start) folders.emplace_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  // Folders are the outer loop, so folder order outranks the exact name: "tool.exe" in the first
  // folder wins over "tool" in the second.
  for (const auto& folder : folders)
    for (const auto& name : names)
      if (IsRegularFile(folder / WideToUtf8(name))) return folder / WideToUtf8(name);
  return std::nullopt;
}

// Compares normalized text without resolving symbolic links. The check for '/' after the prefix
// keeps a sibling out: for a drive folder "/r/c", the file "/r/cd/x" has 'd' at that place and
// does not match.
bool UnderRootDrive(const fs::path& file) {
  const std::string text = fs::absolute(file).lexically_normal().string();
  for (const auto& drive : SystemRoot::Get().Drives()) {
    const std::string folder = drive.folder.lexically_normal().string();
    if (text.rfind(folder, 0) == 0 && text.size() > folder.size() && text[folder.size()] == '/') return true;
  }
  return false;
}

bool LooksExecutable(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[4] = {};
  in.read(head, sizeof head);
  // The count is checked first because a file may be shorter than the buffer; two bytes are enough
  // for a script. The ELF literal is split since "\x7fE" would be read as one longer hex escape.
  return (in.gcount() == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (in.gcount() >= 2 && head[0] == '#' && head[1] == '!');
}

// Windows has no execute bit: a program file written into a drive of the root (copied or
// unpacked there) runs as soon as it is a program.
DWORD MakeRunnable(const fs::path& file) {
  // A file that is already executable passes without a look at its content or location. For others
  // the format is checked before the location, so a plain text file gives ERROR_BAD_EXE_FORMAT
  // wherever it lies.
  if (access(file.c_str(), X_OK) == 0) return ERROR_SUCCESS;
  if (!LooksExecutable(file)) return ERROR_BAD_EXE_FORMAT;
  if (!UnderRootDrive(file)) return ERROR_ACCESS_DENIED;
  struct stat info {};
  // The execute bits are added to the current mode, so the other permissions stay as they were.
  if (stat(file.c_str(), &info) != 0 || chmod(file.c_str(), info.st_mode | S_IXUSR | S_IXGRP | S_IXOTH) != 0) {
    return ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

// These variables describe one particular start. ChildEnvironment drops the ones this process was
// itself started with and writes new values, as a second entry of the same name would leave it
// open which one the child reads.
bool IsLaunchVariable(std::string_view entry) {
  for (const char* name : {kCommandLineVariable, kExitFileVariable, kStarterPidVariable, kRootVariable})
    if (host::IsVariable(entry, name)) return true;
  return false;
}

std::vector<std::string> ChildEnvironment(const std::wstring& command_line, const fs::path& exit_file,
                                          ChildElevation elevation) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    if (IsLaunchVariable(text)) continue;
    // With kInherit the starter's entry, if there is one, goes through unchanged and none is
    // added. Otherwise it is removed here and replaced below by 0 or 1.
    if (elevation != ChildElevation::kInherit && host::IsVariable(text, kElevatedVariable)) continue;
    entries.emplace_back(text);
  }
  entries.push_back(std::string(kRootVariable) + "=" + SystemRoot::Get().Path().string());
  entries.push_back(std::string(kCommandLineVariable) + "=" + WideToUtf8(command_line));
  entries.push_back(std::string(kExitFileVariable) + "=" + exit_file.string());
  entries.push_back(std::string(kStarterPidVariable) + "=" + std::to_string(getpid()));
  if (elevation == ChildElevation::kRestricted) entries.push_back(std::string(kElevatedVariable) + "=0");
  if (elevation == ChildElevation::kElevated) entries.push_back(std::string(kElevatedVariable) + "=1");
  return entries;
}

// Only picks a name; the file itself is not created here. The process id separates concurrent
// starters and the atomic counter separates threads, so the second start of process 70 gets
// "exit-70-2".
fs::path NewExitFile() {
  static std::atomic<unsigned> sequence{0};
  const fs::path folder = SystemRoot::Get().Path() / "proc";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder / ("exit-" + std::to_string(getpid()) + "-" + std::to_string(++sequence));
}

// The pointers lead into the strings of `texts`, so that vector must stay alive and unchanged
// until posix_spawn has returned. The closing null is the end mark that argv and envp need.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Owns the spawn attributes for one start.
class SpawnSetup final {
 public:
  // File actions run in the child in the order they are added: the standard descriptors first,
  // then the close-from, then a directory change if ChangeDirectory is called afterwards.
  explicit SpawnSetup(const StandardDescriptors* standard) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    // Blocked and ignored signals survive an exec. The child therefore starts with nothing blocked
    // and with SIGPIPE at its default, whatever this process has set for itself.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    // Without these flags posix_spawn would ignore the mask and the default set stored above.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (standard) RedirectStandard(*standard);
    // No handle is inherited (as with bInheritHandles FALSE): a descriptor some library opened
    // without close-on-exec must not keep, say, a held object alive in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  ~SpawnSetup() {
    // The duplicates belong to this process and are sources of the dup2 actions, so this object
    // must outlive the posix_spawn call.
    for (const int fd : moved_) ::close(fd);
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void ChangeDirectory(const fs::path& folder) { posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str()); }
  posix_spawn_file_actions_t* Actions() { return &actions_; }
  posix_spawnattr_t* Attributes() { return &attributes_; }

 private:
  // Runs before the close-from action, which drops the source descriptors in the child.
  void RedirectStandard(const StandardDescriptors& standard) {
    const int sources[] = {standard.input, standard.output, standard.error};
    for (int slot = 0; slot < 3; ++slot) {
      int source = sources[slot];
      // A source among 0..2 could be overwritten by an earlier slot: give it a higher number.
      if (source >= 0 && source <= STDERR_FILENO) {
        // With input 5 and output 0, slot 0 would put 5 over descriptor 0 before slot 1 copies it.
        // The duplicate is at least 3, out of reach of all three slots, and close-on-exec keeps it
        // out of other children.
        source = fcntl(source, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (source >= 0) moved_.push_back(source);
      }
      if (source >= 0) {
        posix_spawn_file_actions_adddup2(&actions_, source, slot);
      } else {
        // A negative source means there is no usable handle. The slot is still filled, so that the
        // child's next open cannot land on a standard number; read and write access lets the same
        // action serve input and output.
        posix_spawn_file_actions_addopen(&actions_, slot, "/dev/null", O_RDWR, 0);
      }
    }
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  std::vector<int> moved_;
};

}  // namespace

// Program, permissions and directory are settled before anything is spawned, so those failures
// leave no child behind. Each failure returns null with the last error set. A null `standard`
// leaves the child with this process's own descriptors 0 to 2.
HANDLE StartProcess(std::wstring_view application, std::wstring_view command_line, std::wstring_view directory,
                    ChildElevation elevation, const StandardDescriptors* standard) {
  // Children that ended after their last handle was closed have nobody left to wait for them; each
  // new start collects them, so they do not pile up as zombies.
  ProcessObject::ReapOrphans();

  std::wstring line(command_line);
  if (line.empty()) line = QuoteProgram(application);
  std::vector<std::wstring> arguments = SplitCommandLine(line);
  // A given application decides which file runs, while argv[0] is still the first word of the
  // command line, so the two may differ.
  const std::wstring program = application.empty() ? arguments.front() : std::wstring(application);
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }

  DWORD error = ERROR_SUCCESS;
  const auto executable = FindProgram(program, error);
  if (!executable) {
    SetLastError(error);
    return nullptr;
  }
  if (const DWORD runnable = MakeRunnable(*executable); runnable != ERROR_SUCCESS) {
    SetLastError(runnable);
    return nullptr;
  }

  SpawnSetup setup(standard);
  if (!directory.empty()) {
    const auto folder = HostPath(directory);
    std::error_code ec;
    // Checked here so that a bad folder is reported as ERROR_DIRECTORY; left to the spawn, it
    // would come back as an errno that looks like a problem with the program.
    if (!folder || !fs::is_directory(*folder, ec)) {
      SetLastError(ERROR_DIRECTORY);
      return nullptr;
    }
    setup.ChangeDirectory(*folder);
  }

  // The same path goes to the child through its environment and to the ProcessObject below; that
  // is how the two agree on where the exit code is left.
  const fs::path exit_file = NewExitFile();
  std::vector<std::string> argv_texts;
  for (const auto& argument : arguments) argv_texts.push_back(WideToUtf8(argument));
  std::vector<std::string> env_texts = ChildEnvironment(line, exit_file, elevation);
  // Taken only once both text vectors are complete, since growing them could move the strings and
  // leave these pointers dangling.
  auto argv = Pointers(argv_texts);
  auto envp = Pointers(env_texts);

  pid_t pid = 0;
  const int spawn_error = posix_spawn(&pid, executable->c_str(), setup.Actions(), setup.Attributes(), argv.data(), envp.data());
  // posix_spawn returns the error number instead of setting errno, so it is the return value that
  // gets translated.
  if (spawn_error != 0) {
    SetLastError(spawn_error == ENOEXEC ? ERROR_BAD_EXE_FORMAT : ErrorFromErrno(spawn_error));
    return nullptr;
  }
  // The child is not reaped before we do it, so its id cannot have been reused here.
  const int pidfd = OpenPidfd(pid);
  if (pidfd < 0) {
    // The error is saved before kill and waitpid can change errno. Without a pidfd no
    // ProcessObject can be made, so the child is ended and reaped rather than left running with no
    // handle to it.
    const DWORD open_error = SetLastErrorFromErrno();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    SetLastError(open_error);
    return nullptr;
  }
  // An inheriting child has the identity of this process; of the other two values only kElevated
  // gives true.
  const bool elevated = elevation == ChildElevation::kInherit ? CurrentProcessElevated()
                                                              : elevation == ChildElevation::kElevated;
  std::error_code ec;
  const fs::path image = fs::absolute(*executable, ec).lexically_normal();
  auto process = std::make_shared<ProcessObject>(pid, pidfd, /*child=*/true, exit_file, image, elevated);
  // Done before the pointer is moved into the handle table, so that OpenProcess on this id shares
  // the object instead of making another.
  ProcessObject::RememberChild(process);
  return RegisterHandle(std::move(process));
}

namespace {

// The child's standard handles from STARTF_USESTDHANDLES. `kept` holds the objects so their
// descriptors stay open until the child has its copies.
StandardDescriptors RedirectedStandard(const STARTUPINFOW& startup_info, BOOL inherit_handles,
                                       std::vector<std::shared_ptr<HostDescriptorObject>>& kept) {
  // Gives -1 for anything that cannot be passed on: inheritance switched off, no handle, a handle
  // of another kind, or one not marked inheritable. SpawnSetup turns -1 into /dev/null.
  const auto descriptor_of = [&](HANDLE handle) {
    if (!inherit_handles || !handle || handle == INVALID_HANDLE_VALUE) return -1;
    auto object = std::dynamic_pointer_cast<HostDescriptorObject>(LookupHandle(handle));
    if (!object || !object->Inheritable()) return -1;
    kept.push_back(object);
    return object->HostDescriptor();
  };
  return {descriptor_of(startup_info.hStdInput), descriptor_of(startup_info.hStdOutput),
          descriptor_of(startup_info.hStdError)};
}

BOOL CreateProcessWithElevation(ChildElevation elevation, LPCWSTR application_name, LPWSTR command_line,
                                BOOL inherit_handles, DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                                LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information) {
  // One of application name and command line may be missing or empty, but not both, as the program
  // is taken from one of them.
  if (!startup_info || !process_information || ((!application_name || !*application_name) && (!command_line || !*command_line))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Suspended starts and custom environments are not offered.
  if ((creation_flags & CREATE_SUSPENDED) || environment) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Must outlive the StartProcess call, as it holds the objects whose descriptors the spawn
  // copies.
  std::vector<std::shared_ptr<HostDescriptorObject>> kept;
  // Stays empty without STARTF_USESTDHANDLES, which StartProcess sees as null; that differs from
  // three values of -1, which would give the child /dev/null everywhere.
  std::optional<StandardDescriptors> standard;
  if (startup_info->dwFlags & STARTF_USESTDHANDLES) standard = RedirectedStandard(*startup_info, inherit_handles, kept);
  const HANDLE process = StartProcess(application_name ? application_name : L"", command_line ? command_line : L"",
                                      current_directory ? current_directory : L"", elevation,
                                      standard ? &*standard : nullptr);
  if (!process) return FALSE;
  // The second handle refers to the same object, so waiting on the thread handle waits for the
  // process. The caller has to close both.
  const auto object = LookupHandleAs<ProcessObject>(process);
  process_information->hProcess = process;
  process_information->hThread = RegisterHandle(object);  // the main thread ends with the process
  process_information->dwProcessId = static_cast<DWORD>(object->Pid());
  process_information->dwThreadId = static_cast<DWORD>(object->Pid());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace
}  // namespace platform

// The two security attribute parameters are accepted and ignored.
BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL inherit_handles, DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                    LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information) {
  return platform::CreateProcessWithElevation(platform::ChildElevation::kInherit, application_name, command_line,
                                              inherit_handles, creation_flags, environment, current_directory, startup_info,
                                              process_information);
}

BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES,
                          LPSECURITY_ATTRIBUTES, BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                          LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                          LPPROCESS_INFORMATION process_information) {
  // The token contributes only its elevation, written explicitly into the child's environment, so
  // the child does not follow this process. A token opened without TOKEN_ASSIGN_PRIMARY is
  // refused; those from CreateRestrictedToken carry full access.
  const auto identity = platform::LookupHandleAs<platform::TokenObject>(token);
  if (!identity) return FALSE;
  if (!(identity->Access() & TOKEN_ASSIGN_PRIMARY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const auto elevation = identity->Elevated() ? platform::ChildElevation::kElevated : platform::ChildElevation::kRestricted;
  return platform::CreateProcessWithElevation(elevation, application_name, command_line, inherit_handles,
                                              creation_flags, environment,
                                              current_directory, startup_info, process_information);
}
