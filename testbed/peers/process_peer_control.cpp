/*
 * Starts the peer program through CreateProcessW, reads back the JSON report it leaves under the
 * system root, and makes the stop files that end its wait. Close belongs after each Start, because
 * the caller owns both returned handles.
 */
#include "peers/process_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace peer {

std::wstring Path() {
  return platform::WindowsPath(fixtures::BuildDir() / "testbed" / "peers" / "CorvaneProcessPeer.exe");
}

std::wstring CommandLine(const std::wstring& arguments) { return L"\"" + Path() + L"\" " + arguments; }

PROCESS_INFORMATION Start(const std::wstring& arguments) {
  std::wstring line = CommandLine(arguments);
  STARTUPINFOW startup = Startup();
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line buffer, so it gets a local, mutable string.
  EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      << GetLastError();
  return info;
}

STARTUPINFOW Startup() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return startup;
}

void Close(PROCESS_INFORMATION& info) {
  if (info.hThread) CloseHandle(info.hThread);
  if (info.hProcess) CloseHandle(info.hProcess);
  info = {};
}

nlohmann::json Report(DWORD pid) {
  const auto file = platform::SystemRoot::Get().Path() / "peer-reports" / (std::to_string(pid) + ".json");
  // Waits at most about 10 s (1000 x 10 ms). The peer renames a finished file into place, so
  // existence means complete; after a timeout the parse yields a discarded value, not an
  // exception.
  for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, false);
}

std::wstring StopFile(const std::string& name) { return L"C:\\stop-" + platform::Utf8ToWide(name); }

void Touch(const std::wstring& windows_path) { std::ofstream(*platform::HostPath(windows_path)) << "stop"; }

}  // namespace peer
