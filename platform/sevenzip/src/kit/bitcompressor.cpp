#include "bit7z/bitcompressor.hpp"

#include "library_status.h"
#include "sevenzip/engine_api.h"
#include "win32/wide.h"

namespace bit7z {
namespace {

constexpr int kDefaultLevel = 5;

// The last component of a Windows path.
std::wstring FileNameOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

BitCompressor::BitCompressor(const Bit7zLibrary& lib, const BitInOutFormat& format) : library_(lib) {}

void BitCompressor::compressFiles(const std::vector<std::wstring>& in_files, const std::wstring& out_archive) const {
  std::vector<std::string> files, names;
  for (const auto& file : in_files) {
    files.push_back(detail::HostPathOf(file));
    names.push_back(platform::WideToUtf8(FileNameOf(file)));
  }
  std::vector<const char*> file_texts, name_texts;
  for (std::size_t i = 0; i < files.size(); ++i) {
    file_texts.push_back(files[i].c_str());
    name_texts.push_back(names[i].c_str());
  }
  const std::string archive = detail::HostPathOf(out_archive);
  SevenZipStatus status;
  if (!library_.api().compress(file_texts.data(), name_texts.data(), files.size(), archive.c_str(), kDefaultLevel, &status))
    detail::Throw(status);
}

}  // namespace bit7z
