// Test helper process: writes COUNT REG_QWORD values "<prefix><i>" = i, each through its own
// key handle, into HKCU\<key> of the root named by PLATFORM_ROOT. Exit code 0 when every write
// succeeded. Usage: registry_writer KEY PREFIX COUNT
#include <cstdlib>
#include <string>

#include <windows.h>

#include "win32/wide.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::wstring key = platform::Utf8ToWide(argv[1]);
  const std::wstring prefix = platform::Utf8ToWide(argv[2]);
  const int count = std::atoi(argv[3]);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) != ERROR_SUCCESS) {
      ++failures;
      continue;
    }
    const ULONGLONG value = static_cast<ULONGLONG>(i);
    const std::wstring name = prefix + std::to_wstring(i);
    if (RegSetValueExW(handle, name.c_str(), 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) != ERROR_SUCCESS)
      ++failures;
    RegCloseKey(handle);
  }
  return failures == 0 ? 0 : 1;
}
