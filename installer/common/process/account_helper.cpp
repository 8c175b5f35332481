/*
 * Answers the elevation question and switches privileges by opening this process's own token
 * afresh for each request and closing it on return. AdjustPrivilege does the switching for both
 * the plain function and the guard; the guard also passes a record of the old state, which its
 * destructor plays back.
 */
#include "common/process/account_helper.h"

#include "common/base/scoped_handle.h"

namespace {

// This process's token, or an empty handle when it cannot be opened with `access`.
ScopedHandle OpenOwnToken(DWORD access) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), access, &token)) token = nullptr;
  return ScopedHandle(token);
}

// Sets the privilege's enabled state; with `previous`, records what changed so it can be undone.
void AdjustPrivilege(bool enable, const std::wstring& privilege_name, TOKEN_PRIVILEGES* previous) {
  // TOKEN_QUERY is needed only for reading back the previous state, so a plain switch does not ask
  // for it.
  const ScopedHandle token = OpenOwnToken(TOKEN_ADJUST_PRIVILEGES | (previous ? TOKEN_QUERY : 0));
  if (!token.valid()) return;
  LUID luid{};
  if (!LookupPrivilegeValueW(nullptr, privilege_name.c_str(), &luid)) return;
  TOKEN_PRIVILEGES state{};
  state.PrivilegeCount = 1;
  state.Privileges[0].Luid = luid;
  state.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  DWORD previous_size = 0;
  // The previous state of one privilege fits in a single TOKEN_PRIVILEGES. On failure the count is
  // set to 0, which the guard's destructor reads as nothing to undo.
  if (!AdjustTokenPrivileges(token.get(), FALSE, &state, previous ? sizeof *previous : 0, previous, &previous_size) &&
      previous) {
    previous->PrivilegeCount = 0;
  }
}

}  // namespace

bool IsProcessElevated() {
  const ScopedHandle token = OpenOwnToken(TOKEN_QUERY);
  if (!token.valid()) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
  return size == sizeof elevation && elevation.TokenIsElevated != 0;
}

void SetProcessPrivilege(bool enable, const std::wstring& privilege_name) {
  AdjustPrivilege(enable, privilege_name, nullptr);
}

// The body uses the member, because the parameter has already been moved from.
ScopedPrivilege::ScopedPrivilege(std::wstring privilege_name) : privilege_name_(std::move(privilege_name)) {
  AdjustPrivilege(true, privilege_name_, &previous_state_);
}

ScopedPrivilege::~ScopedPrivilege() {
  if (previous_state_.PrivilegeCount == 0) return;  // nothing changed, nothing to undo
  const ScopedHandle token = OpenOwnToken(TOKEN_ADJUST_PRIVILEGES);
  if (token.valid()) AdjustTokenPrivileges(token.get(), FALSE, &previous_state_, 0, nullptr, nullptr);
}
