// Makes SQLite understand the installer's Windows paths ("C:\Users\...\OTable.db"): the default
// VFS becomes a copy of the host's own whose full-path step maps a Windows path to its host path
// in the system root. SQLite derives the journal and WAL names from that full path, so every
// file of a database lands in the right drive folder. Host paths pass through unchanged.
// Registered once at static initialisation; SQLite serialises VFS registration itself.
#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <string>

#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

sqlite3_vfs* HostVfs() {
  static sqlite3_vfs* host = sqlite3_vfs_find(nullptr);
  return host;
}

bool IsWindowsPath(const char* name) {
  if (!name) return false;
  const bool drive = std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
  return drive || std::strncmp(name, "\\\\?\\", 4) == 0;
}

int FullPathname(sqlite3_vfs* vfs, const char* name, int out_size, char* out) {
  if (!IsWindowsPath(name)) return HostVfs()->xFullPathname(HostVfs(), name, out_size, out);
  const auto host = platform::HostPath(platform::Utf8ToWide(name));
  if (!host) return SQLITE_CANTOPEN;
  return HostVfs()->xFullPathname(HostVfs(), host->c_str(), out_size, out);
}

const bool registered = [] {
  static sqlite3_vfs windows_paths;
  if (sqlite3_initialize() != SQLITE_OK || !HostVfs()) return false;
  windows_paths = *HostVfs();
  windows_paths.zName = "corvane-windows-paths";
  windows_paths.xFullPathname = FullPathname;
  return sqlite3_vfs_register(&windows_paths, /*makeDflt=*/1) == SQLITE_OK;
}();

}  // namespace
