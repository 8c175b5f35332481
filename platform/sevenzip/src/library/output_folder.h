// The extraction folder as a tree of open folder descriptors. Every folder below it is created
// and opened with O_NOFOLLOW, and every file is created relative to its folder's descriptor, so
// nothing is ever written through a link, whatever the folder or the archive holds. Folder
// descriptors are cached by relative path (emptied when kMaxOpenFolders are open), which keeps
// a file's creation to one system call; files queued for writing hold their folder open. Used
// by one thread.
#pragma once

#include <string>
#include <unordered_map>

#include "entry_path.h"
#include "folder_handle.h"

namespace sevenzip {

class OutputFolder final {
 public:
  static constexpr std::size_t kMaxOpenFolders = 512;

  explicit OutputFolder(int root_fd);  // takes ownership of the descriptor
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Creates (when missing) and opens every folder of `path`; false with `status` filled.
  bool MakeFolder(const EntryPath& path, SevenZipStatus& status);
  // The folder that holds the last component of `path` (created when missing); null with
  // `status` filled.
  SharedFolder ParentOf(const EntryPath& path, SevenZipStatus& status);

 private:
  SharedFolder Open(const EntryPath& path, std::size_t depth, SevenZipStatus& status);

  SharedFolder root_;
  std::unordered_map<std::string, SharedFolder> folders_;
};

}  // namespace sevenzip
