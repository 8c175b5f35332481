// Which solid block ("folder") of a 7z archive holds each entry's data, read from the archive's
// own header, so that several readers can unpack different folders at once. It is only a plan:
// every entry is still read and checked by libarchive, whatever the plan says, and an archive
// whose header this reader cannot follow (damaged, encrypted, unusual) gets no plan and is
// unpacked in one pass. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sevenzip {

struct FolderPlan {
  std::vector<std::int32_t> entry_folder;  // per entry in header order: its folder, -1 without data
  std::vector<std::uint64_t> folder_size;  // unpacked bytes of each folder
  std::uint64_t largest_dictionary = 0;    // the largest window a folder's decoder needs
};

std::optional<FolderPlan> ReadFolderPlan(const char* archive_path);

}  // namespace sevenzip
