// Extraction of one 7z archive into a folder with libarchive's reader and our own writer
// (OutputFolder, WriterPool): entries are checked by SplitEntryPath, links must point inside
// and are never followed, damaged data removes the file it was meant for and ends the run.
// Folders that split into LZMA2 blocks are decoded by BlockStream, libarchive naming the entries.
// Stateless; any thread, one archive per call.
#pragma once

#include "sevenzip/engine_api.h"

namespace sevenzip {

inline constexpr std::size_t kMaxEntries = 1'000'000;

bool ExtractArchive(const char* archive, const char* folder, SevenZipStatus& status);

}  // namespace sevenzip
