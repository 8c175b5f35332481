// StagedFile: a file that is written under a temporary name in its target's folder and only
// renamed to the target by `Commit`, so the target never holds a half-written or failed body.
// Without a commit the temporary file is removed when the object goes. Owned and used by one
// thread (the one running the transfer).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

class StagedFile final {
 public:
  explicit StagedFile(std::wstring target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates (or truncates) the temporary file; on failure returns the C runtime error number of
  // the open, else 0.
  int Open();
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  bool Write(const void* data, std::size_t size);
  // Forces what was written to the disk, so a commit after a crash names a whole file.
  bool Flush();
  // Closes the temporary file and renames it over the target; false when that fails.
  bool Commit();
  // Closes and removes the temporary file; the target is left as it was.
  void Discard();

 private:
  std::wstring target_;
  std::wstring temp_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};
