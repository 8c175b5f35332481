// Creates archives of one format through a loaded 7-Zip library, with the format's default
// method (LZMA2) and the kit's default level (5). Paths are Windows paths. Const operations;
// one object may serve several threads.
#pragma once

#include <string>
#include <vector>

#include "bit7z/bit7zlibrary.hpp"
#include "bit7z/bitformat.hpp"

namespace bit7z {

class BitCompressor final {
 public:
  BitCompressor(const Bit7zLibrary& lib, const BitInOutFormat& format);

  // Writes `out_archive` with each regular file of `in_files` at the archive's top level under
  // its own file name. The archive appears only when complete; throws BitException otherwise.
  void compressFiles(const std::vector<std::wstring>& in_files, const std::wstring& out_archive) const;

 private:
  const Bit7zLibrary& library_;
};

}  // namespace bit7z
