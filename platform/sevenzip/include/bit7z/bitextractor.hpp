// Extracts archives of one format through a loaded 7-Zip library: every entry lands with its
// relative path below the output folder, missing folders are created, an existing file of the
// same name is replaced. Names are compared as Windows compares them, without regard to case:
// entries that differ only in case are one file (the last one's data under the first spelling,
// or the one already on disk). Entries that would leave the folder (absolute names, "..", links
// pointing out, writes through links) stop the extraction with a BitException, as do damaged or
// truncated archives; a file whose data failed is removed, files finished before stay. Paths
// are Windows paths. Const operations; one object may serve several threads.
#pragma once

#include <string>

#include "bit7z/bit7zlibrary.hpp"
#include "bit7z/bitformat.hpp"

namespace bit7z {

class BitExtractor final {
 public:
  BitExtractor(const Bit7zLibrary& lib, const BitInFormat& format);

  // Throws BitException on any failure.
  void extract(const std::wstring& in_file, const std::wstring& out_dir) const;

 private:
  const Bit7zLibrary& library_;
};

}  // namespace bit7z
