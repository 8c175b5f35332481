// The 7-Zip library loaded from a file ("7za.dll", which the installer writes from its own
// resources): loaded with LoadLibraryW on construction, freed on destruction. Extractors and
// compressors borrow it and must not outlive it. Throws BitException when the file cannot be
// loaded or is not the kit's library. Any thread; the loaded library is thread-safe.
#pragma once

#include <windows.h>

#include <string>

#include "bit7z/bitexception.hpp"

struct SevenZipApi;

namespace bit7z {

class Bit7zLibrary final {
 public:
  explicit Bit7zLibrary(const std::wstring& dll_path = L"7z.dll");
  ~Bit7zLibrary();
  Bit7zLibrary(const Bit7zLibrary&) = delete;
  Bit7zLibrary& operator=(const Bit7zLibrary&) = delete;

  const SevenZipApi& api() const { return *api_; }

 private:
  HMODULE module_ = nullptr;
  const SevenZipApi* api_ = nullptr;
};

}  // namespace bit7z
