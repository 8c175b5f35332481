/*
 * Filters the drive letters by type, file system, bus and a real write, then picks the one with
 * the most space available to the caller. Each check opens what it needs from the letter and
 * closes it again, so the checks can also be asked singly. A query that fails makes a drive count
 * as not NTFS/ReFS or not writable, but also as not USB. The one state kept between calls is the
 * counter behind the probe-file names.
 */
#include "common/probes/drive_facts.h"

#include <windows.h>

#include <fmt/xchar.h>

#include <atomic>
#include <cwctype>
#include <vector>

#include "common/base/scoped_handle.h"

namespace {

constexpr DWORD kDeviceDescriptorBufferSize = 552;

// A probe-file name no other process or earlier run uses: process id, tick count and a counter.
std::wstring ProbeFileName() {
  // Atomic because the tick count can stay the same over several calls; the counter alone then
  // keeps names within this process apart.
  static std::atomic<unsigned> counter{0};
  return fmt::format(L"corvane_temp_{}_{}_{}.txt", GetCurrentProcessId(), GetTickCount64(), counter++);
}

}  // namespace

std::optional<std::uint32_t> QueryVolumeBusType(const std::wstring& volume_path, DWORD access, DWORD buffer_size) {
  ScopedHandle volume(CreateFileW(volume_path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  if (!volume.valid()) return std::nullopt;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  // A vector of descriptors gives the buffer the alignment the structure needs, and the extra
  // element rounds the size up. For 552 bytes and a 40-byte descriptor that is 13 + 1 elements, or
  // 560 bytes.
  std::vector<STORAGE_DEVICE_DESCRIPTOR> buffer(buffer_size / sizeof(STORAGE_DEVICE_DESCRIPTOR) + 1);
  DWORD returned = 0;
  if (!DeviceIoControl(volume.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(), buffer_size,
                       &returned, nullptr) ||
      returned < sizeof(STORAGE_DEVICE_DESCRIPTOR))
    return std::nullopt;
  return static_cast<std::uint32_t>(buffer.front().BusType);
}

bool IsUsbDrive(wchar_t letter) {
  // An empty optional never equals a value, so a volume that cannot be queried yields false here.
  return QueryVolumeBusType(fmt::format(L"\\\\?\\{}:", letter), GENERIC_READ, kDeviceDescriptorBufferSize) ==
         static_cast<std::uint32_t>(BusTypeUsb);
}

std::optional<std::wstring> GetVolumeFileSystem(wchar_t letter) {
  const std::wstring root = fmt::format(L"{}:\\", letter);
  wchar_t name[MAX_PATH] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH)) return std::nullopt;
  return std::wstring(name);
}

bool IsNtfsOrRefsDrive(wchar_t letter) {
  // Lower-case letters are refused, so callers must pass "A" to "Z".
  if (letter < L'A' || letter > L'Z') return false;
  const auto name = GetVolumeFileSystem(letter);
  if (!name || name->size() != 4) return false;
  std::wstring upper = *name;
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  return upper == L"NTFS" || upper == L"REFS";
}

bool IsDriveWritable(wchar_t letter) {
  const std::wstring root = fmt::format(L"{}:\\", letter);
  const DWORD attributes = GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY)) return false;

  // CREATE_NEW fails on any existing file or link of that name, so nothing else is written to
  // or deleted; FILE_FLAG_OPEN_REPARSE_POINT keeps a link from being followed.
  const std::wstring probe = root + ProbeFileName();
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The banner goes out as UTF-16 with its terminating NUL, whatever wchar_t is here.
  static constexpr char16_t kBanner[] = u"Corvane installer drive write test, safe to delete.";
  DWORD written = 0;
  const bool ok = WriteFile(file, kBanner, sizeof kBanner, &written, nullptr) && written == sizeof kBanner;
  CloseHandle(file);
  // The file was opened without sharing, so the handle must be closed before this delete can work.
  // It also runs after a failed write, so that no partial probe file is left behind on purpose.
  DeleteFileW(probe.c_str());
  return ok;
}

DataDrive FindBestDataDrive() {
  DataDrive best;
  const DWORD mask = GetLogicalDrives();
  // Bit 0 is A, so the range 2 to 25 covers C to Z and leaves out A and B.
  for (int bit = 2; bit <= 25; ++bit) {
    if (!(mask & (1u << bit))) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + bit);
    const std::wstring root = fmt::format(L"{}:\\", letter);
    ULARGE_INTEGER available{};
    // The order matters: the write probe touches the disk and therefore comes after the checks
    // that only read.
    if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED || !IsNtfsOrRefsDrive(letter) || IsUsbDrive(letter) ||
        !IsDriveWritable(letter) || !GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr))
      continue;
    if (available.QuadPart >= best.free_bytes) best = {available.QuadPart, letter};
  }
  return best;
}
