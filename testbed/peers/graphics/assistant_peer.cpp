// CorvaneAssistant.exe as a test double: "--check-opengl-process <name>" stores the OpenGL facts
// of the machine description's "assistant" object in the assistant's registry key (HKCU) and
// the check's time stamp, then exits with its code:
//   "assistant": {"exit_code": 1000, "stamp": true,
//                 "opengl": {"vendor": "NVIDIA Corporation", "renderer": "...", "version": "4.6.0",
//                            "major": 4, "minor": 6}}
// Without that object it stores nothing and exits with 1.
#include <windows.h>

#include <chrono>

#include "peer_started.h"
#include "win32/system_root.h"

namespace {

constexpr wchar_t kProductKey[] = L"SOFTWARE\\Halvex\\Corvane";

void WriteText(HKEY key, const wchar_t* name, const std::string& value) {
  const std::wstring text = platform::Utf8ToWide(value);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void WriteNumber(HKEY key, const wchar_t* name, std::uint64_t value) {
  RegSetValueExW(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

HKEY CreateKey(const std::wstring& path) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  graphics_peer::RecordStart("assistant_run", argc, argv);
  const auto machine = platform::SystemRoot::Get().Machine();
  const auto assistant = machine.value("assistant", nlohmann::json::object());
  if (assistant.empty()) ExitProcess(1);
  if (const auto opengl = assistant.value("opengl", nlohmann::json::object()); !opengl.empty()) {
    HKEY key = CreateKey(std::wstring(kProductKey) + L"\\Env\\GraphicInfo\\CorvaneAssistant.exe");
    WriteText(key, L"OpenglVendor", opengl.value("vendor", ""));
    WriteText(key, L"OpenglRenderer", opengl.value("renderer", ""));
    WriteText(key, L"OpenglVersion", opengl.value("version", ""));
    WriteNumber(key, L"OpenglMajorVersion", opengl.value("major", 0));
    WriteNumber(key, L"OpenglMinorVersion", opengl.value("minor", 0));
    RegCloseKey(key);
  }
  if (assistant.value("stamp", false)) {
    HKEY key = CreateKey(std::wstring(kProductKey) + L"\\Duration");
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        platform::clock::WallNow().time_since_epoch());
    WriteNumber(key, L"FetchOpenglInfoCorvaneAssistant.exe", static_cast<std::uint64_t>(now.count()));
    RegCloseKey(key);
  }
  ExitProcess(assistant.value("exit_code", 1000u));
}
