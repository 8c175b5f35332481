// SyncFolder: flushes a folder's entries to disk, so that a rename into it survives a crash. The
// partial file's rename into place and the resume state's replacement both end with it.
// Stateless; any thread.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace teemo {

// Best effort: a folder that cannot be opened is left as it is.
inline void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace teemo
