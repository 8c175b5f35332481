/*
 * Decides from a bare process id whether a running product program is behind it. Both public
 * checks first turn the id into an image path and compare its file name with the fixed list; the
 * stricter one then also compares the folder. Nothing is cached, so each call asks the system
 * again, and a failed lookup counts as a refusal.
 */
#include "common/ipc/sender_check.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "common/base/file_helper.h"
#include "common/ipc/owned_handle.h"
#include "common/config/multi_inst.h"
#include "common/base/text_util.h"

namespace ipc {
namespace {

// The product's own programs: the store client, its launcher, the assistant, the uninstaller,
// the product's main program and its helper, and the installer.
constexpr const wchar_t* kProductPrograms[] = {L"CorvaneStore.exe",  L"CorvaneLauncher.exe", L"CorvaneAssistant.exe",
                                              L"Uninstall.exe",     L"Corvane.exe",         L"VeskHeadless.exe",
                                              L"CorvaneInstaller.exe"};

// The full image path of a process that is still running.
std::optional<std::wstring> LiveImagePath(std::uint64_t process_id) {
  // The range is tested before the cast to DWORD, which would otherwise cut 4294967297 down to 1,
  // another process's id.
  if (process_id == 0 || process_id > UINT32_MAX) return std::nullopt;
  owned_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                   static_cast<DWORD>(process_id)));
  // An ended process can still be opened while someone holds a handle to it. A wait of zero that
  // times out shows it has not ended; the wait needs the SYNCHRONIZE right.
  if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return std::nullopt;
  wchar_t path[MAX_PATH * 4] = {};
  DWORD size = static_cast<DWORD>(std::size(path));
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return std::nullopt;
  return std::wstring(path, size);
}

bool IsProductProgram(const std::wstring& image_path) {
  const std::wstring name = PathFileName(image_path);
  return std::any_of(std::begin(kProductPrograms), std::end(kProductPrograms),
                     [&](const wchar_t* program) { return EqualsNoCase(name, program); });
}

std::wstring WithoutTrailingSeparators(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

// `path` lies in `folder` itself (directly) or, with `below`, anywhere under it.
bool LiesIn(const std::wstring& path, const std::wstring& folder_path, bool below) {
  const std::wstring folder = WithoutTrailingSeparators(folder_path);
  // The separator must follow the folder name directly: for C:\App, C:\App\x.exe passes, but
  // C:\AppData\x.exe has a D at index 6 and fails. An empty folder matches nothing.
  if (folder.empty() || path.size() <= folder.size() + 1 || path[folder.size()] != L'\\') return false;
  if (!EqualsNoCase(std::wstring_view(path).substr(0, folder.size()), folder)) return false;
  // The search starts behind that separator, so a second one, as in C:\App\bin\x.exe, means a
  // subfolder.
  return below || path.find(L'\\', folder.size() + 1) == std::wstring::npos;
}

}  // namespace

bool IsProductProcess(std::uint64_t process_id) {
  const auto image = LiveImagePath(process_id);
  return image && IsProductProgram(*image);
}

bool IsInstalledProductProcess(std::uint64_t process_id) {
  const auto image = LiveImagePath(process_id);
  if (!image || !IsProductProgram(*image)) return false;
  const std::wstring own = GetExePath();
  const std::wstring own_folder = own.substr(0, own.size() - PathFileName(own).size());
  return LiesIn(*image, MultiInst::GetInstance().GetInstallPath(false), true) || LiesIn(*image, own_folder, false);
}

}  // namespace ipc
