/*
 * Reads and changes the rights in this process's own token. Each operation opens a token handle
 * with just the access it needs and closes it on return. ScopedPrivilege keeps the state that
 * AdjustPrivilege recorded and puts it back in its destructor.
 */
#include "common/account_helper.h"

namespace {

// Owns a token handle of this process.
class ProcessToken final {
 public:
  explicit ProcessToken(DWORD access) {
    if (!OpenProcessToken(GetCurrentProcess(), access, &token_)) token_ = nullptr;
  }
  ~ProcessToken() {
    if (token_ != nullptr) CloseHandle(token_);
  }
  ProcessToken(const ProcessToken&) = delete;
  ProcessToken& operator=(const ProcessToken&) = delete;

  HANDLE get() const { return token_; }

 private:
  HANDLE token_ = nullptr;
};

// Sets the privilege's enabled state; with `previous`, records what changed so it can be undone.
void AdjustPrivilege(bool enable, const std::wstring& privilege_name, TOKEN_PRIVILEGES* previous) {
  // Recording the previous state needs TOKEN_QUERY as well as the adjust right. The early returns
  // below leave `previous` untouched, so its count must be 0 on entry for the undo to be skipped.
  ProcessToken token(TOKEN_ADJUST_PRIVILEGES | (previous ? TOKEN_QUERY : 0));
  if (token.get() == nullptr) return;
  LUID luid{};
  if (!LookupPrivilegeValueW(nullptr, privilege_name.c_str(), &luid)) return;
  TOKEN_PRIVILEGES state{};
  state.PrivilegeCount = 1;
  state.Privileges[0].Luid = luid;
  state.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  DWORD previous_size = 0;
  // One privilege is changed, so the single entry inside TOKEN_PRIVILEGES is room enough for the
  // old state. A failed call sets the count to 0, which tells the destructor there is nothing to
  // restore.
  if (!AdjustTokenPrivileges(token.get(), FALSE, &state, previous ? sizeof *previous : 0, previous, &previous_size) &&
      previous) {
    previous->PrivilegeCount = 0;
  }
}

}  // namespace

bool IsProcessElevated() {
  ProcessToken token(TOKEN_QUERY);
  if (token.get() == nullptr) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
  return size == sizeof elevation && elevation.TokenIsElevated != 0;
}

void SetProcessPrivilege(bool enable, const std::wstring& privilege_name) {
  AdjustPrivilege(enable, privilege_name, nullptr);
}

ScopedPrivilege::ScopedPrivilege(std::wstring privilege_name) : privilege_name_(std::move(privilege_name)) {
  AdjustPrivilege(true, privilege_name_, &previous_state_);
}

ScopedPrivilege::~ScopedPrivilege() {
  if (previous_state_.PrivilegeCount == 0) return;  // nothing changed, nothing to undo
  ProcessToken token(TOKEN_ADJUST_PRIVILEGES);
  if (token.get() != nullptr) AdjustTokenPrivileges(token.get(), FALSE, &previous_state_, 0, nullptr, nullptr);
}
