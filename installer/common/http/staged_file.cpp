/*
 * Writes go to the target's name plus ".part", and the handle doubles as the state: it is valid
 * only from a successful Open until Commit or Discard. Commit doesn't flush, so a caller that
 * needs the bytes on disk first calls Flush before it.
 */
#include "common/http/staged_file.h"

#include <algorithm>
#include <limits>

#include "common/http/crt_error.h"

StagedFile::StagedFile(std::wstring target) : target_(std::move(target)), temp_(target_ + L".part") {}

StagedFile::~StagedFile() { Discard(); }

int StagedFile::Open() {
  Discard();
  file_ = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return IsOpen() ? 0 : ErrnoFromWin32Error(GetLastError());
}

bool StagedFile::Write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a 32-bit count, so larger buffers go out in several chunks.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    // Success with zero bytes counts as failure, since the loop would otherwise never end.
    if (!WriteFile(file_, bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

bool StagedFile::Flush() { return IsOpen() && FlushFileBuffers(file_) != FALSE; }

bool StagedFile::Commit() {
  if (!IsOpen()) return false;
  // The file was opened without sharing, so the rename can't succeed until this handle is closed.
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileW(temp_.c_str());
  return false;
}

void StagedFile::Discard() {
  // After a Commit the handle is invalid, so the destructor deletes nothing.
  if (!IsOpen()) return;
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  DeleteFileW(temp_.c_str());
}
