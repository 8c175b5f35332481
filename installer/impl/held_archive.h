// HeldArchive: a component archive taken into a private folder of the installer while it is
// checked and unpacked, so that nobody who can write the component folder changes it between the
// check and the extraction. Construction makes the folder private and moves the archive in (same
// path afterwards: `held`); when the component folder has none, it takes the one that a run
// ended while holding it (a kill) left there. Destruction moves it back to where it was, or
// removes it when Discard was called (an archive that failed its check). Return puts such a left
// copy back before a run looks for its archives, so a kill costs no download. One owner, on the
// engine thread.
#pragma once

#include <windows.h>

#include <string>

class HeldArchive final {
 public:
  HeldArchive(std::wstring archive, std::wstring held);
  ~HeldArchive();
  HeldArchive(const HeldArchive&) = delete;
  HeldArchive& operator=(const HeldArchive&) = delete;

  // Whether the archive is held; Error tells why not.
  bool Held() const { return error_ == ERROR_SUCCESS; }
  DWORD Error() const { return error_; }
  // The archive is removed instead of given back.
  void Discard() { discard_ = true; }

  // An archive left at `held` goes back to `archive` when nothing lies there; otherwise (the
  // archive there is newer, or the move failed) the left copy is removed. Either way none stays
  // held.
  static void Return(const std::wstring& archive, const std::wstring& held);

 private:
  std::wstring archive_;
  std::wstring held_;
  DWORD error_ = ERROR_SUCCESS;
  bool discard_ = false;
};
