#include "output_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "status.h"

namespace sevenzip {
namespace {

// The names on disk in the folder `fd`, by folded name; the first of several spellings wins.
void ListNames(int fd, std::unordered_map<std::string, std::string>& names) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  DIR* folder = fdopendir(copy);
  if (!folder) {
    close(copy);
    return;
  }
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace(FoldedName(entry->d_name), entry->d_name);
  }
  closedir(folder);
}

}  // namespace

OutputFolder::OutputFolder(int root_fd) : root_(std::make_shared<Folder>()) {
  root_->handle = std::make_shared<FolderHandle>(root_fd);
}

bool OutputFolder::MakeFolder(const EntryPath& path, SevenZipStatus& status) {
  return Open(path, path.components.size(), status) != nullptr;
}

std::optional<OutputFolder::Place> OutputFolder::PlaceOf(const EntryPath& path, SevenZipStatus& status) {
  const auto folder = Open(path, path.components.size() - 1, status);
  if (!folder) return std::nullopt;
  return Place{folder->handle, Resolve(*folder, path.components.back())};
}

std::string OutputFolder::Resolve(Folder& folder, const std::string& name) {
  if (!folder.listed) {
    ListNames(folder.handle->fd(), folder.names);
    folder.listed = true;
  }
  const auto [it, added] = folder.names.emplace(FoldedName(name), name);
  if (added || it->second == name) return it->second;
  // A name on disk in this very spelling is taken as it is, as the stand-in's path mapping does.
  struct stat exact;
  return fstatat(folder.handle->fd(), name.c_str(), &exact, AT_SYMLINK_NOFOLLOW) == 0 ? name : it->second;
}

// The folder made of the first `depth` components, opened from its parent's descriptor.
std::shared_ptr<OutputFolder::Folder> OutputFolder::Open(const EntryPath& path, std::size_t depth,
                                                         SevenZipStatus& status) {
  if (depth == 0) return root_;
  std::string key, shown;
  for (std::size_t i = 0; i < depth; ++i) {
    (key += FoldedName(path.components[i])) += '/';
    (shown += path.components[i]) += '/';
  }
  if (const auto it = folders_.find(key); it != folders_.end()) return it->second;

  const auto parent = Open(path, depth - 1, status);
  if (!parent) return nullptr;
  const std::string name = Resolve(*parent, path.components[depth - 1]);
  auto folder = std::make_shared<Folder>();
  // A folder made here holds nothing yet; one that was there is listed when first needed.
  if (mkdirat(parent->handle->fd(), name.c_str(), 0755) == 0)
    folder->listed = true;
  else if (errno != EEXIST) {
    Fail(status, kSevenZipWriteFailed, "cannot create folder \"" + shown + "\"", errno);
    return nullptr;
  }
  const int fd = openat(parent->handle->fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR)
      Fail(status, kSevenZipUnsafePath, "\"" + shown + "\" is a link or a file, not a folder");
    else
      Fail(status, kSevenZipWriteFailed, "cannot open folder \"" + shown + "\"", error);
    return nullptr;
  }
  folder->handle = std::make_shared<const FolderHandle>(fd);
  if (folders_.size() >= kMaxOpenFolders) folders_.clear();
  folders_.emplace(std::move(key), folder);
  return folder;
}

}  // namespace sevenzip
