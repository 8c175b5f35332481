#include "bit7z/bitextractor.hpp"

#include <filesystem>
#include <system_error>

#include "library_status.h"
#include "sevenzip/engine_api.h"
#include "win32/wide.h"

namespace bit7z {

BitExtractor::BitExtractor(const Bit7zLibrary& lib, const BitInFormat& format) : library_(lib) {}

void BitExtractor::extract(const std::wstring& in_file, const std::wstring& out_dir) const {
  const std::string archive = detail::HostPathOf(in_file);
  const std::string folder = detail::HostPathOf(out_dir);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) detail::ThrowWin32("cannot create " + platform::WideToUtf8(out_dir), platform::ErrorFromErrno(ec.value()));
  SevenZipStatus status;
  if (!library_.api().extract(archive.c_str(), folder.c_str(), &status)) detail::Throw(status);
}

}  // namespace bit7z
