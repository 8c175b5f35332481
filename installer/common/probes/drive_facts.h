// Facts about one drive letter that the drive choice asks (bus, file system, writability) and
// the choice of the data drive. Stateless; called on the main thread at start-up and by the
// environment record.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

// The storage bus (a STORAGE_BUS_TYPE) of the volume at `volume_path` ("\\.\C:"), asked
// with a descriptor buffer of `buffer_size` bytes; empty when the volume cannot be opened with
// `access` or does not answer.
std::optional<std::uint32_t> QueryVolumeBusType(const std::wstring& volume_path, DWORD access, DWORD buffer_size);
bool IsUsbDrive(wchar_t letter);
std::optional<std::wstring> GetVolumeFileSystem(wchar_t letter);
bool IsNtfsOrRefsDrive(wchar_t letter);
// Whether a file can be created and written in the drive's root folder. The probe file has a
// name of its own, is created only when no such file or link exists, and is the only file
// removed.
bool IsDriveWritable(wchar_t letter);

struct DataDrive {
  std::uint64_t free_bytes = 0;
  wchar_t letter = L'C';
};

// The fixed, writable, non-USB NTFS/ReFS drive with the most free bytes (the later letter among
// equals), "C" with 0 bytes when none qualifies.
DataDrive FindBestDataDrive();
