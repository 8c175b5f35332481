// Account helpers: whether this process runs elevated, and switching one privilege of the
// process token on or off (ScopedPrivilege for a bounded span). The process token is shared by
// all threads, so a switched privilege is switched for all of them. Failures are silent: a
// privilege that cannot be switched stays as it was. Any thread may call these.
#pragma once

#include <windows.h>

#include <string>

// True only when the process token answers the elevation query with a non-zero flag.
bool IsProcessElevated();

// Enables (or disables) the named privilege in the process token; failures are ignored.
void SetProcessPrivilege(bool enable, const std::wstring& privilege_name);

// Enables a privilege for the guard's lifetime and then puts it back as it was before: a
// privilege that was already enabled stays enabled.
class ScopedPrivilege final {
 public:
  explicit ScopedPrivilege(std::wstring privilege_name);
  ~ScopedPrivilege();
  ScopedPrivilege(const ScopedPrivilege&) = delete;
  ScopedPrivilege& operator=(const ScopedPrivilege&) = delete;

 private:
  std::wstring privilege_name_;
  TOKEN_PRIVILEGES previous_state_{};  // what the enabling changed, for the restore
};
