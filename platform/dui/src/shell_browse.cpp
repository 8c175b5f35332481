// SHBrowseForFolderW and SHGetPathFromIDListW over the kit's folder picker. An item list here
// holds one item: the folder's Windows path as wide characters with their terminator, followed
// by the empty item that ends every list.
#include "win32/shell_browse.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "folder_picker.h"
#include "win32/com.h"

namespace {

constexpr std::size_t kHeader = sizeof(USHORT);

PIDLIST_ABSOLUTE MakeItemList(const std::wstring& path) {
  const std::size_t item = kHeader + (path.size() + 1) * sizeof(wchar_t);
  if (item > std::numeric_limits<USHORT>::max()) return nullptr;
  auto* bytes = static_cast<BYTE*>(CoTaskMemAlloc(item + kHeader));
  if (!bytes) return nullptr;
  const auto size = static_cast<USHORT>(item);
  std::memcpy(bytes, &size, kHeader);
  std::memcpy(bytes + kHeader, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  std::memset(bytes + item, 0, kHeader);
  return reinterpret_cast<PIDLIST_ABSOLUTE>(bytes);
}

}  // namespace

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info) {
  if (!info) return nullptr;
  DuiLib::FolderPicker picker(info->lpszTitle ? info->lpszTitle : L"");
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  if (!picker.Create(info->hwndOwner, L"浏览文件夹", style, 0)) return nullptr;
  picker.CenterWindow();
  // The window is gone when the loop ends; the object still knows the folder it showed last.
  if (picker.ShowModal() != IDOK || picker.Folder().empty()) return nullptr;
  if (info->pszDisplayName) {
    const std::wstring display_name = picker.FolderDisplayName();
    const std::size_t count = std::min<std::size_t>(display_name.size(), MAX_PATH - 1);
    std::wmemcpy(info->pszDisplayName, display_name.c_str(), count);
    info->pszDisplayName[count] = L'\0';
  }
  return MakeItemList(picker.Folder());
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  if (!path) return FALSE;
  path[0] = L'\0';
  if (!list) return FALSE;
  const auto* bytes = reinterpret_cast<const BYTE*>(list);
  USHORT size = 0;
  std::memcpy(&size, bytes, kHeader);
  if (size <= kHeader + sizeof(wchar_t)) return FALSE;
  const std::size_t characters = (size - kHeader) / sizeof(wchar_t) - 1;
  if (characters >= MAX_PATH) return FALSE;
  // The item's characters follow a 2-byte size: copied byte-wise, as they are not aligned.
  std::memcpy(path, bytes + kHeader, characters * sizeof(wchar_t));
  path[characters] = L'\0';
  return TRUE;
}
