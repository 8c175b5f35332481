// CorvaneProcessPeer.exe: a program the process tests start through the platform.
// Options come from the command line and, one per line, from the file
// <root>/peer-options/<own file name>, or <root>/peer-options/any-name when that is missing (for
// copies started by code a test does not control, also under names a test cannot know);
// other arguments are ignored, so any command line can be tried:
//   --report            write <root>/peer-reports/<pid>.json: argv (the command line's only),
//                       the raw command line, the open descriptors,
//                       elevation, working folder (written when all other setup is done)
//   --hold=<name>       create and own the named mutex <name> (Windows name, e.g. Global\x)
//   --until=<path>      stay until the file at the Windows path <path> exists
//   --sleep=<ms>        sleep that long
//   --segv              die by a segmentation fault
//   --exit=<code>       end with the 32-bit code (decimal or 0x hex) through ExitProcess
#include "win32/kernel_objects.h"
#include "win32/process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "win32/system_root.h"
#include "win32/token.h"
#include "win32/wide.h"

namespace {

std::wstring OptionValue(const std::vector<std::wstring>& arguments, std::wstring_view name) {
  const std::wstring prefix = L"--" + std::wstring(name) + L"=";
  for (const auto& argument : arguments)
    if (argument.rfind(prefix, 0) == 0) return argument.substr(prefix.size());
  return {};
}

bool HasFlag(const std::vector<std::wstring>& arguments, std::wstring_view name) {
  for (const auto& argument : arguments)
    if (argument == L"--" + std::wstring(name)) return true;
  return false;
}

bool Elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
  CloseHandle(token);
  return elevated;
}

void WriteReport(const std::vector<std::wstring>& arguments) {
  nlohmann::json argv = nlohmann::json::array();
  for (const auto& argument : arguments) argv.push_back(platform::WideToUtf8(argument));
  nlohmann::json open_fds = nlohmann::json::array();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    open_fds.push_back(std::stoi(entry.path().filename().string()));
  }
  const nlohmann::json report = {{"argv", argv},
                                 {"open_fds", open_fds},
                                 {"command_line", platform::WideToUtf8(GetCommandLineW())},
                                 {"elevated", Elevated()},
                                 {"cwd", std::filesystem::current_path().string()}};
  const auto folder = platform::SystemRoot::Get().Path() / "peer-reports";
  std::filesystem::create_directories(folder);
  const auto file = folder / (std::to_string(getpid()) + ".json");
  const auto temp = folder / (std::to_string(getpid()) + ".tmp");
  std::ofstream(temp) << report.dump();
  std::filesystem::rename(temp, file);
}

std::vector<std::wstring> OptionsFromFile() {
  std::vector<std::wstring> options;
  std::error_code ec;
  const auto own = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return options;
  const auto folder = platform::SystemRoot::Get().Path() / "peer-options";
  auto file = folder / own.filename();
  if (!std::filesystem::exists(file)) file = folder / "any-name";
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) options.push_back(platform::Utf8ToWide(line));
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::wstring> command_line;
  for (int i = 0; i < argc; ++i) command_line.push_back(platform::Utf8ToWide(argv[i]));
  std::vector<std::wstring> arguments = command_line;
  for (auto& option : OptionsFromFile()) arguments.push_back(std::move(option));

  HANDLE held = nullptr;
  if (const auto name = OptionValue(arguments, L"hold"); !name.empty()) {
    held = CreateMutexW(nullptr, TRUE, name.c_str());
    if (!held) ExitProcess(90);
  }
  if (HasFlag(arguments, L"report")) WriteReport(command_line);
  if (const auto ms = OptionValue(arguments, L"sleep"); !ms.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(platform::WideToUtf8(ms))));
  }
  if (const auto path = OptionValue(arguments, L"until"); !path.empty()) {
    const auto stop = platform::HostPath(path);
    while (stop && !std::filesystem::exists(*stop)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (held) CloseHandle(held);
  if (HasFlag(arguments, L"segv")) {
    signal(SIGSEGV, SIG_DFL);  // a sanitizer's handler would turn the fault into an exit
    raise(SIGSEGV);
  }
  const auto code = OptionValue(arguments, L"exit");
  ExitProcess(code.empty() ? 0 : static_cast<UINT>(std::stoul(platform::WideToUtf8(code), nullptr, 0)));
}
