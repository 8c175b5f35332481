// The extraction folder as a tree of open folder descriptors. Every folder below it is created
// and opened with O_NOFOLLOW, and every file is created relative to its folder's descriptor, so
// nothing is ever written through a link, whatever the folder or the archive holds. Names are
// resolved as Windows resolves them, without regard to case (FoldedName): a name that some entry
// of the folder already has in another spelling, on disk or earlier in the archive, is that
// entry. Folder descriptors are cached by folded relative path (emptied when kMaxOpenFolders are
// open), which keeps a file's creation to one system call; files queued for writing hold their
// folder open. Used by one thread.
#pragma once

#include <memory>
#include <optional>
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

  // Where the last component of `path` goes: its folder (created when missing) and its name as
  // spelled on disk.
  struct Place {
    SharedFolder folder;
    std::string name;
  };

  // Creates (when missing) and opens every folder of `path`; false with `status` filled.
  bool MakeFolder(const EntryPath& path, SevenZipStatus& status);
  // Nothing with `status` filled when a folder of `path` cannot be made.
  std::optional<Place> PlaceOf(const EntryPath& path, SevenZipStatus& status);

 private:
  // An open folder and the spellings of the names in it, by folded name.
  struct Folder {
    SharedFolder handle;
    std::unordered_map<std::string, std::string> names;
    bool listed = false;  // names holds what was on disk when it was opened
  };

  std::shared_ptr<Folder> Open(const EntryPath& path, std::size_t depth, SevenZipStatus& status);
  // The spelling of `name` in `folder`: an existing one that folds alike, else `name` itself.
  static std::string Resolve(Folder& folder, const std::string& name);

  std::shared_ptr<Folder> root_;
  std::unordered_map<std::string, std::shared_ptr<Folder>> folders_;
};

}  // namespace sevenzip
