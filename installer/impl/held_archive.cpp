#include "impl/held_archive.h"

#include "common/file_helper.h"
#include "impl/private_folder.h"

namespace {

// A regular file, not a folder and not a link.
bool IsPlainFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

bool IsMissing(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

HeldArchive::HeldArchive(std::wstring archive, std::wstring held) : archive_(std::move(archive)), held_(std::move(held)) {
  error_ = MakePrivateFolder(ParentFolder(held_));
  if (error_ != ERROR_SUCCESS) return;
  const DWORD attributes = GetFileAttributesW(archive_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error_ = GetLastError();
    // What a run ended during the check or the extraction left in the private folder.
    if (IsMissing(archive_) && IsPlainFile(GetFileAttributesW(held_.c_str()))) error_ = ERROR_SUCCESS;
  } else if (!IsPlainFile(attributes)) {
    // A link at the archive's place is not taken: its target is not the archive that was fetched.
    error_ = ERROR_ACCESS_DENIED;
  } else if (!MoveFileExW(archive_.c_str(), held_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    error_ = GetLastError();
  }
}

HeldArchive::~HeldArchive() {
  if (!Held()) return;
  if (discard_ || !MoveFileExW(held_.c_str(), archive_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    DeleteFileW(held_.c_str());
}

void HeldArchive::Return(const std::wstring& archive, const std::wstring& held) {
  if (!IsPlainFile(GetFileAttributesW(held.c_str()))) return;
  // Without MOVEFILE_REPLACE_EXISTING: an archive put at the place meanwhile is not overwritten.
  if (IsMissing(archive) && EnsureDirectory(ParentFolder(archive)) &&
      MoveFileExW(held.c_str(), archive.c_str(), MOVEFILE_COPY_ALLOWED))
    return;
  DeleteFileW(held.c_str());
}
