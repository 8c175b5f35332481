#include "bit7z/bit7zlibrary.hpp"

#include "library_status.h"
#include "sevenzip/engine_api.h"
#include "win32/wide.h"

namespace bit7z {

Bit7zLibrary::Bit7zLibrary(const std::wstring& dll_path) {
  module_ = LoadLibraryW(dll_path.c_str());
  if (!module_) detail::ThrowWin32("cannot load the 7-Zip library " + platform::WideToUtf8(dll_path), GetLastError());
  const auto create = reinterpret_cast<SevenZipCreateObject>(GetProcAddress(module_, "CreateObject"));
  api_ = create ? create(kSevenZipApiVersion) : nullptr;
  if (!api_) {
    FreeLibrary(module_);
    detail::ThrowWin32("not a 7-Zip library of this kit: " + platform::WideToUtf8(dll_path), ERROR_PROC_NOT_FOUND);
  }
}

Bit7zLibrary::~Bit7zLibrary() { FreeLibrary(module_); }

}  // namespace bit7z
