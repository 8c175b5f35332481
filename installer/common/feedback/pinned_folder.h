// PinnedFolder: a folder opened once and held open while files are written into it by path, so
// that each write can first make sure the path still leads to that very folder. The handle is
// opened without delete sharing, which on Windows keeps the folder from being renamed or removed
// while it is held (no link can take its place); Intact also finds a folder whose path leads
// elsewhere by the time it asks (a link or another folder put in its place), by comparing the
// volume and file index of what the path opens now with those of the held folder.
// One owner; Intact from any thread.
#pragma once

#include <windows.h>

#include <string>

class PinnedFolder final {
 public:
  // Opens the real folder at `path`; a link there, or nothing, leaves it not held.
  explicit PinnedFolder(std::wstring path);
  ~PinnedFolder();
  PinnedFolder(const PinnedFolder&) = delete;
  PinnedFolder& operator=(const PinnedFolder&) = delete;

  const std::wstring& path() const { return path_; }
  bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Whether the folder is held and its path still opens it, and nothing else.
  bool Intact() const;

 private:
  std::wstring path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION identity_{};
};
