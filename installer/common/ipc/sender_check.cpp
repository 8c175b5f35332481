#include "common/ipc/sender_check.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "common/file_helper.h"
#include "common/ipc/owned_handle.h"

namespace ipc {
namespace {

// The programs of the product that talk over the channels.
constexpr const wchar_t* kProductPrograms[] = {L"corvaneinstaller.exe", L"corvanestore.exe", L"corvanelauncher.exe",
                                              L"corvaneassistant.exe", L"uninstall.exe"};

std::wstring LowerFileName(const std::wstring& path) {
  std::wstring name = PathFileName(path);
  std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return name;
}

}  // namespace

bool IsProductProcess(std::uint64_t process_id) {
  if (process_id == 0 || process_id > UINT32_MAX) return false;
  owned_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                   static_cast<DWORD>(process_id)));
  if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
  wchar_t path[MAX_PATH * 4] = {};
  DWORD size = static_cast<DWORD>(std::size(path));
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return false;
  const std::wstring name = LowerFileName(std::wstring(path, size));
  return std::any_of(std::begin(kProductPrograms), std::end(kProductPrograms),
                     [&](const wchar_t* program) { return name == program; });
}

}  // namespace ipc
