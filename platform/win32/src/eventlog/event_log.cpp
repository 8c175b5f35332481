/*
 * Exports an event log channel by copying its .evtx file from winevt\Logs in the System folder to
 * the target path. Arguments, source and target are checked in that order, and the copy starts
 * after all have passed.
 */
#include "winevt.h"

#include <filesystem>
#include <string>

#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;

using platform::Fail;

}  // namespace

BOOL EvtExportLog(EVT_HANDLE session, LPCWSTR path, LPCWSTR query, LPCWSTR target_file_path, DWORD flags) {
  if (session || !path || !*path || !target_file_path || !(flags & EvtExportLogChannelPath))
    return Fail(ERROR_INVALID_PARAMETER);
  // A channel name is one path element.
  const std::wstring channel = path;
  // A separator could lead out of the Logs folder, so a name such as "Setup/Operational" is
  // reported as not found.
  if (channel.find_first_of(L"\\/:") != std::wstring::npos || channel == L"." || channel == L"..")
    return Fail(ERROR_EVT_CHANNEL_NOT_FOUND);
  const std::wstring log_file =
      platform::SystemRoot::Get().KnownFolder("System") + L"\\winevt\\Logs\\" + channel + L".evtx";
  const auto source = platform::HostPath(log_file);
  std::error_code ec;
  if (!source || !fs::is_regular_file(*source, ec)) return Fail(ERROR_EVT_CHANNEL_NOT_FOUND);
  const auto target = platform::HostPath(target_file_path);
  if (!target) return Fail(ERROR_PATH_NOT_FOUND);
  if (!fs::is_directory(target->parent_path(), ec)) return Fail(ERROR_PATH_NOT_FOUND);
  const bool overwrite = (flags & EvtExportLogOverwrite) != 0;
  // symlink_status does not follow links, so a dangling link at the target also counts as an
  // existing file.
  if (!overwrite && fs::exists(fs::symlink_status(*target, ec))) return Fail(ERROR_FILE_EXISTS);
  fs::copy_file(*source, *target, overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
  if (ec) return Fail(platform::ErrorFromErrno(ec.value()));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
