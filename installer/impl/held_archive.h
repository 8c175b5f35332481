// HeldArchive: a component archive taken into the installer's private folder while it is checked
// and unpacked, so that nobody who can write the component folder changes it between the check
// and the extraction. Construction moves the archive in (same path afterwards: `held`);
// destruction moves it back to where it was, or removes it when Discard was called (an archive
// that failed its check). One owner, on the engine thread.
#pragma once

#include <windows.h>

#include <string>

class HeldArchive final {
 public:
  HeldArchive(std::wstring archive, std::wstring held);
  ~HeldArchive();
  HeldArchive(const HeldArchive&) = delete;
  HeldArchive& operator=(const HeldArchive&) = delete;

  // Whether the archive was moved in; Error tells why not.
  bool Held() const { return error_ == ERROR_SUCCESS; }
  DWORD Error() const { return error_; }
  // The archive is removed instead of given back.
  void Discard() { discard_ = true; }

 private:
  std::wstring archive_;
  std::wstring held_;
  DWORD error_ = ERROR_SUCCESS;
  bool discard_ = false;
};
