#include "impl/held_archive.h"

HeldArchive::HeldArchive(std::wstring archive, std::wstring held) : archive_(std::move(archive)), held_(std::move(held)) {
  // A link at the archive's place is not taken: its target is not the archive that was fetched.
  const DWORD attributes = GetFileAttributesW(archive_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error_ = GetLastError();
  } else if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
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
