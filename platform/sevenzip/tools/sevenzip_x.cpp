// sevenzip_x <archive> <folder>: extracts a 7z archive through the 7-Zip kit and the library
// built beside this program, as the installer does (for benchmarks and by hand). Host paths.
#include <bit7z/bit7z.hpp>

#include <cstdio>
#include <filesystem>

#include "win32/system_root.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sevenzip_x <archive> <folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const auto self = fs::read_symlink("/proc/self/exe");
  try {
    const bit7z::Bit7zLibrary library(platform::WindowsPath(self.parent_path() / "7za.dll"));
    const bit7z::BitExtractor extractor(library, bit7z::BitFormat::SevenZip);
    extractor.extract(platform::WindowsPath(fs::absolute(argv[1])), platform::WindowsPath(fs::absolute(argv[2])));
  } catch (const bit7z::BitException& error) {
    std::fprintf(stderr, "sevenzip_x: %s (0x%08X)\n", error.what(), static_cast<unsigned>(error.getErrorCode()));
    return 1;
  }
  return 0;
}
