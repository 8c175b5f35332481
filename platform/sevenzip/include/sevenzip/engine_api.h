// The interface between the 7-Zip kit (bit7z/) and its library "7za.dll", a shared library of
// ours over libarchive that the installer writes to disk from its resources and loads by path.
// The library exports one C function, "CreateObject", which hands out the table below; every
// path is a host path in UTF-8. The library keeps no state between calls: any thread may call,
// and calls on different archives may run at once.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kSevenZipApiVersion = 1;

// What went wrong, so that the kit can give a Windows error code.
enum SevenZipFailure : int {
  kSevenZipOk = 0,
  kSevenZipOpenFailed = 1,    // the archive cannot be opened (sys_errno tells why)
  kSevenZipBadArchive = 2,    // not a 7z archive, or its headers are damaged or cut short
  kSevenZipDataError = 3,     // packed data damaged, cut short or failing its CRC
  kSevenZipUnsafePath = 4,    // an entry would land outside the folder (absolute, "..", link)
  kSevenZipTooLong = 5,       // an entry's name is longer or deeper than the folder can hold
  kSevenZipUnsupported = 6,   // an entry kind or input this library does not handle
  kSevenZipReadFailed = 7,    // reading an input file failed (sys_errno)
  kSevenZipWriteFailed = 8,   // writing below the folder or the archive failed (sys_errno)
};

struct SevenZipStatus {
  int failure = kSevenZipOk;
  int sys_errno = 0;
  char message[1024] = {};
};

struct SevenZipApi {
  std::uint32_t version;
  // Extracts every entry of the 7z archive into `folder` (which must exist). Entries that would
  // leave the folder stop the extraction; nothing is written through a link.
  bool (*extract)(const char* archive, const char* folder, SevenZipStatus* status);
  // Writes a new 7z archive (LZMA2 at `level`, 0 to 9) holding each regular file `files[i]` under
  // the name `names[i]`. The archive appears at its path only when complete.
  bool (*compress)(const char* const* files, const char* const* names, std::size_t count, const char* archive,
                   int level, SevenZipStatus* status);
};

// The library's one export; null when it does not speak `version`.
using SevenZipCreateObject = const SevenZipApi* (*)(std::uint32_t version);
