/*
 * Pins a folder by an open handle and checks later that its path still leads there. OpenRealFolder
 * serves both steps: the constructor keeps its handle and identity, and Intact opens the path
 * afresh and compares.
 */
#include "common/feedback/pinned_folder.h"

#include <utility>

#include "common/scoped_handle.h"

namespace {

// The folder itself, never what a link at the path leads to; null when it is not a real folder.
HANDLE OpenRealFolder(const std::wstring& path, DWORD share, BY_HANDLE_FILE_INFORMATION& identity) {
  // Windows opens a folder with CreateFileW only when FILE_FLAG_BACKUP_SEMANTICS is given.
  const HANDLE folder = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return folder;
  if (!GetFileInformationByHandle(folder, &identity) || (identity.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (identity.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(folder);
    return INVALID_HANDLE_VALUE;
  }
  return folder;
}

}  // namespace

PinnedFolder::PinnedFolder(std::wstring path) : path_(std::move(path)) {
  handle_ = OpenRealFolder(path_, FILE_SHARE_READ | FILE_SHARE_WRITE, identity_);
}

PinnedFolder::~PinnedFolder() {
  if (Held()) CloseHandle(handle_);
}

bool PinnedFolder::Intact() const {
  // Without a held folder identity_ is no valid basis for a comparison.
  if (!Held()) return false;
  BY_HANDLE_FILE_INFORMATION now{};
  // This short-lived handle shares delete too, so the check itself does not pin what the path
  // opens now.
  const ScopedHandle folder(OpenRealFolder(path_, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, now));
  return folder.valid() && now.dwVolumeSerialNumber == identity_.dwVolumeSerialNumber &&
         now.nFileIndexHigh == identity_.nFileIndexHigh && now.nFileIndexLow == identity_.nFileIndexLow;
}
