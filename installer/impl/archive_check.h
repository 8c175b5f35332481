// ArchiveCheck: a component archive taken into the installer's private folder (HeldArchive) and
// its MD5 computed there on a thread of its own, so that the next component's archive is checked
// while the current one unpacks. Construction holds the archive and starts the digest; Md5 waits
// for it; destruction waits for the thread, then gives the archive back (or removes it after
// Discard). Made, used and destroyed on the engine thread.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

#include "impl/held_archive.h"

class ArchiveCheck final {
 public:
  ArchiveCheck(std::wstring archive, std::wstring held);
  ~ArchiveCheck();
  ArchiveCheck(const ArchiveCheck&) = delete;
  ArchiveCheck& operator=(const ArchiveCheck&) = delete;

  const std::wstring& Archive() const { return archive_; }
  const std::wstring& HeldPath() const { return held_path_; }
  HeldArchive& Hold() { return hold_; }
  // The held archive's MD5 as Md5File gives it; empty when the archive is not held. Waits for the
  // digest's thread.
  const std::string& Md5();

 private:
  std::wstring archive_;
  std::wstring held_path_;
  HeldArchive hold_;
  std::string md5_;
  std::thread digest_;
};
