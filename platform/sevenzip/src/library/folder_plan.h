// Where the data of each entry of a 7z archive lies, read from the archive's own header: which
// solid block ("folder") holds it, where that folder's packed bytes are and how it is coded, and
// each entry's size and CRC. Several readers can then unpack different folders at once, and a
// folder coded as one LZMA2 stream can be decoded block by block. It is only a plan: entries are
// still named, typed and checked by libarchive, and an archive whose header this reader cannot
// follow (damaged, encrypted, unusual) gets no plan and is unpacked in one pass. Stateless; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sevenzip {

// A stretch of the archive file.
struct PackedPart {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// A stream that a coder of a folder reads: packed bytes as they are, or unpacked by LZMA or LZMA2.
struct PlannedSource {
  enum class Method { kStored, kLzma, kLzma2 } method = Method::kStored;
  std::vector<std::uint8_t> props;  // the coder's properties: LZMA 5 bytes, LZMA2 one
  PackedPart packed;
  std::uint64_t size = 0;           // unpacked bytes
};

struct PlannedFolder {
  std::uint64_t size = 0;           // unpacked bytes
  std::uint64_t packed_offset = 0;  // of its packed bytes in the archive file
  std::uint64_t packed_size = 0;
  int lzma2_dictionary = -1;        // LZMA2's property byte when it is one LZMA2 coder over one packed stream
  // How this library decodes it itself; kOther is left to libarchive.
  enum class Coding { kOther, kLzma, kLzma2, kBcj2 } coding = Coding::kOther;
  bool x86 = false;                 // LZMA or LZMA2 under BCJ (x86)
  std::vector<std::uint8_t> props;  // of the LZMA or LZMA2 coder
  PlannedSource bcj2[4];            // BCJ2's main, call, jump and range coder streams
};

// The data of one entry: a stretch of its folder's unpacked bytes.
struct PlannedStream {
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
};

struct FolderPlan {
  std::vector<std::int32_t> entry_folder;  // per entry in header order: its folder, -1 without data
  std::vector<PlannedFolder> folders;
  std::vector<PlannedStream> streams;      // per entry with data, in header order: folder after folder
  std::uint64_t largest_dictionary = 0;    // the largest window a folder's decoder needs
};

std::optional<FolderPlan> ReadFolderPlan(const char* archive_path);

// Whether the archive is cut short: the file ends before the header its signature names, or
// within the signature. Headers lie at the end of a 7z archive, so every cut shows here. A
// message saying so, or nothing (also for a file that is not a 7z archive at all).
std::optional<std::string> TruncationOf(const char* archive_path);

// Reads `size` bytes of the archive at `offset`; false when they cannot all be read.
bool ReadFully(int fd, std::uint64_t offset, void* into, std::size_t size);

}  // namespace sevenzip
