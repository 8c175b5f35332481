// "7za.dll": the export the 7-Zip kit looks up after loading the library.
#include "archive_creation.h"
#include "archive_extraction.h"
#include "utf8_locale.h"

namespace {

// Adapts plain function pointers to the C++ extraction and creation calls. Each wrapper keeps a
// Utf8Locale in scope for the whole call and puts a local status in place of a null one, so the
// code below can fill it in.
bool Extract(const char* archive, const char* folder, SevenZipStatus* status) {
  SevenZipStatus ignored;
  const sevenzip::Utf8Locale utf8;
  return sevenzip::ExtractArchive(archive, folder, status ? *status : ignored);
}

bool Compress(const char* const* files, const char* const* names, std::size_t count, const char* archive, int level,
              SevenZipStatus* status) {
  SevenZipStatus ignored;
  const sevenzip::Utf8Locale utf8;
  return sevenzip::CreateArchive(files, names, count, archive, level, status ? *status : ignored);
}

constexpr SevenZipApi kApi{kSevenZipApiVersion, &Extract, &Compress};

}  // namespace

extern "C" __attribute__((visibility("default"))) const SevenZipApi* CreateObject(std::uint32_t version) {
  // Only an exact version match gets the table, so a caller never reads it with a different
  // layout.
  return version == kSevenZipApiVersion ? &kApi : nullptr;
}
