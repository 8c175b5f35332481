// ArchiveCheck: a component archive taken into the installer's private folder (HeldArchive) and
// its MD5 computed there on a thread of its own, so that the next component's archive is checked
// while the current one unpacks. Given an UnpackAhead, the same thread then unpacks the archive,
// once its MD5 was accepted, into a private staging folder, and the component's own step moves
// that tree into place (MoveStaged) instead of unpacking again. Construction holds the archive
// and starts the thread; Md5 waits for it; destruction waits for it, removes a staged tree that
// was not taken, then gives the archive back (or removes it after Discard). Made, used and
// destroyed on the engine thread.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "impl/held_archive.h"

class ArchiveCheck final {
 public:
  struct UnpackAhead {
    // Whether the digest is the expected one; nothing unchecked is unpacked.
    std::function<bool(const std::string& md5)> accept;
    std::wstring library;  // 7-Zip's library
    std::wstring folder;   // the staging folder, in a private folder on the component folder's volume
  };

  ArchiveCheck(std::wstring archive, std::wstring held, std::optional<UnpackAhead> ahead = std::nullopt);
  ~ArchiveCheck();
  ArchiveCheck(const ArchiveCheck&) = delete;
  ArchiveCheck& operator=(const ArchiveCheck&) = delete;

  const std::wstring& Archive() const { return archive_; }
  const std::wstring& HeldPath() const { return held_path_; }
  HeldArchive& Hold() { return hold_; }
  // The held archive's MD5 as Md5File gives it; empty when the archive is not held. Waits for the
  // thread, and so for the unpacking ahead.
  const std::string& Md5();
  // Moves the tree unpacked ahead to `target`, which must not exist: false when nothing was
  // unpacked ahead, it failed, or the move failed (the staged tree is then removed).
  bool MoveStaged(const std::wstring& target);

 private:
  void UnpackStaged();

  std::wstring archive_;
  std::wstring held_path_;
  HeldArchive hold_;
  std::optional<UnpackAhead> ahead_;
  std::string md5_;
  bool staged_ = false;
  std::thread digest_;
};
