/*
 * Models Windows tokens as little more than an elevation flag and an access mask. A process's
 * elevation comes from an environment variable that its starter sets, with the system root's own
 * setting as the fallback. OpenProcessToken packs that answer into a token, GetTokenInformation
 * reads it back, and CreateRestrictedToken derives a token that may have lost it.
 * CreateProcessAsUserW then turns such a token into the environment of a new process.
 */
#include "win32/token.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "host_process.h"
#include "launch_environment.h"
#include "process_object.h"
#include "win32/process.h"
#include "win32/system_root.h"

namespace platform {
namespace {

// The elevation the process's environment gives, or empty when it does not say.
std::optional<bool> ElevationOfProcess(pid_t pid) {
  const std::string environment = host::ReadProcFile(pid, "environ");
  const auto value = host::VariableValue(environment, kElevatedVariable);
  if (!value) return std::nullopt;
  return *value != "0";
}

}  // namespace

bool CurrentProcessElevated() {
  // An empty variable counts as unset and falls through to the root's setting; "0" means not
  // elevated and any other text means elevated.
  if (const char* value = std::getenv(kElevatedVariable); value && *value) return std::strcmp(value, "0") != 0;
  return SystemRoot::Get().Elevated();
}

}  // namespace platform

BOOL OpenProcessToken(HANDLE process, DWORD desired_access, PHANDLE token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool elevated = platform::CurrentProcessElevated();
  // The pseudo handle is compared before the lookup. A real handle that turns out to be this
  // process, recognised by its id, keeps the same answer.
  if (process != GetCurrentProcess()) {
    const auto object = platform::LookupHandleAs<platform::ProcessObject>(process);
    if (!object) return FALSE;
    if (object->Pid() != static_cast<pid_t>(GetCurrentProcessId())) {
      // The most direct source wins: the identity recorded at the start, then the variable in the
      // process's environment, then the root's setting when neither says.
      elevated = object->Elevated().value_or(
          platform::ElevationOfProcess(object->Pid()).value_or(platform::SystemRoot::Get().Elevated()));
    }
  }
  *token = platform::RegisterHandle(std::make_shared<platform::TokenObject>(elevated, false, desired_access));
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, LPVOID information,
                         DWORD information_length, PDWORD return_length) {
  const auto object = platform::LookupHandleAs<platform::TokenObject>(token);
  if (!object) return FALSE;
  if (!(object->Access() & TOKEN_QUERY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (information_class != TokenElevation) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Written before the size check, so a caller can pass a null buffer, get
  // ERROR_INSUFFICIENT_BUFFER and learn the size to allocate.
  if (return_length) *return_length = sizeof(TOKEN_ELEVATION);
  if (!information || information_length < sizeof(TOKEN_ELEVATION)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  static_cast<TOKEN_ELEVATION*>(information)->TokenIsElevated = object->Elevated() ? 1 : 0;
  return TRUE;
}

BOOL CreateRestrictedToken(HANDLE existing_token, DWORD flags, DWORD disable_sid_count, PSID_AND_ATTRIBUTES sids_to_disable,
                           DWORD, PLUID_AND_ATTRIBUTES, DWORD restricted_sid_count, PSID_AND_ATTRIBUTES sids_to_restrict,
                           PHANDLE new_token) {
  // A count without its array is refused, although the entries themselves are not read.
  if (!new_token || (disable_sid_count && !sids_to_disable) || (restricted_sid_count && !sids_to_restrict)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto existing = platform::LookupHandleAs<platform::TokenObject>(existing_token);
  if (!existing) return FALSE;
  if (!(existing->Access() & TOKEN_DUPLICATE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Any one kind of restriction is enough to drop elevation, and nothing here can raise it. An
  // elevated token with LUA_TOKEN comes out not elevated; with flags and both counts at 0 it stays
  // elevated.
  const bool reduced = (flags & (DISABLE_MAX_PRIVILEGE | LUA_TOKEN)) || disable_sid_count > 0 || restricted_sid_count > 0;
  *new_token = platform::RegisterHandle(
      std::make_shared<platform::TokenObject>(existing->Elevated() && !reduced, true, TOKEN_ALL_ACCESS));
  return TRUE;
}
