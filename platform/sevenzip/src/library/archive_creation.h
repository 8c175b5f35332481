// Creation of a 7z archive from a list of regular files with libarchive's writer (LZMA2). The
// archive is written under a temporary name in its folder and renamed into place when complete,
// so a reader never sees half an archive; on failure nothing is left. Stateless; any thread.
#pragma once

#include <cstddef>

#include "sevenzip/engine_api.h"

namespace sevenzip {

bool CreateArchive(const char* const* files, const char* const* names, std::size_t count, const char* archive_path,
                   int level, SevenZipStatus& status);

}  // namespace sevenzip
