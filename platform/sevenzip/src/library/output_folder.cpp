#include "output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "status.h"

namespace sevenzip {

OutputFolder::OutputFolder(int root_fd) : root_(std::make_shared<FolderHandle>(root_fd)) {}

bool OutputFolder::MakeFolder(const EntryPath& path, SevenZipStatus& status) {
  return Open(path, path.components.size(), status) != nullptr;
}

SharedFolder OutputFolder::ParentOf(const EntryPath& path, SevenZipStatus& status) {
  return Open(path, path.components.size() - 1, status);
}

// The folder made of the first `depth` components, opened from its parent's descriptor.
SharedFolder OutputFolder::Open(const EntryPath& path, std::size_t depth, SevenZipStatus& status) {
  if (depth == 0) return root_;
  std::string key;
  for (std::size_t i = 0; i < depth; ++i) (key += path.components[i]) += '/';
  if (const auto it = folders_.find(key); it != folders_.end()) return it->second;

  const SharedFolder parent = Open(path, depth - 1, status);
  if (!parent) return nullptr;
  const std::string& name = path.components[depth - 1];
  if (mkdirat(parent->fd(), name.c_str(), 0755) != 0 && errno != EEXIST) {
    Fail(status, kSevenZipWriteFailed, "cannot create folder \"" + key + "\"", errno);
    return nullptr;
  }
  const int fd = openat(parent->fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR)
      Fail(status, kSevenZipUnsafePath, "\"" + key + "\" is a link or a file, not a folder");
    else
      Fail(status, kSevenZipWriteFailed, "cannot open folder \"" + key + "\"", error);
    return nullptr;
  }
  if (folders_.size() >= kMaxOpenFolders) folders_.clear();
  auto folder = std::make_shared<const FolderHandle>(fd);
  folders_.emplace(std::move(key), folder);
  return folder;
}

}  // namespace sevenzip
