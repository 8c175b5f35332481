/*
 * Groups fixed drive letters by physical disk number, then searches those groups for a solid-state
 * volume. Building the map opens each fixed volume to ask for its disk number; the search opens
 * the physical disks themselves. The map must be filled before the search, which also appends to
 * the list of solid-state letters, so a second search on the same map would list them twice.
 */
#include "common/probes/fixed_drive_map.h"

#include <windows.h>
#include <ntddscsi.h>

#include <fmt/xchar.h>

#include <algorithm>
#include <cstring>

#include "common/probes/drive_facts.h"
#include "common/base/scoped_handle.h"

namespace {

constexpr DWORD kAtaIdentifyDataSize = 512;
// An index in 16-bit words: the value lies in bytes 434 and 435 of the identify data.
constexpr int kRotationRateWord = 217;

template <typename Descriptor>
bool QueryProperty(HANDLE disk, STORAGE_PROPERTY_ID property, Descriptor& descriptor) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = property;
  query.QueryType = PropertyStandardQuery;
  DWORD returned = 0;
  // An answer of any other length counts as no answer, so callers never judge a partly filled
  // descriptor.
  return DeviceIoControl(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor, sizeof descriptor,
                         &returned, nullptr) &&
         returned == sizeof descriptor;
}

std::uint64_t FreeGib(wchar_t letter) {
  ULARGE_INTEGER available{};
  const std::wstring root = fmt::format(L"{}:", letter);
  // A volume that cannot be asked reports 0 and so can never win the search.
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return 0;
  // Shifting by 30 divides by 2^30 and rounds down: 1.9 GiB counts as 1, and anything below 1 GiB
  // as 0.
  return available.QuadPart >> 30;
}

}  // namespace

bool IsSolidStateDrive(HANDLE disk) {
  bool solid_state = true;

  DEVICE_TRIM_DESCRIPTOR trim{};
  // TRIM is the one test that sets the result either way; the two tests after it can only turn it
  // to false.
  if (QueryProperty(disk, StorageDeviceTrimProperty, trim)) solid_state = trim.TrimEnabled != 0;

  DEVICE_SEEK_PENALTY_DESCRIPTOR seek{};
  if (QueryProperty(disk, StorageDeviceSeekPenaltyProperty, seek) && seek.IncursSeekPenalty) solid_state = false;

  struct {
    ATA_PASS_THROUGH_EX header;
    BYTE data[kAtaIdentifyDataSize];
  } identify{};
  // The data must follow the header without padding, since the offset passed below is the header's
  // size: 48 + 512 = 560 bytes. The header has this size in 64-bit builds only.
  static_assert(sizeof(ATA_PASS_THROUGH_EX) == 48 && sizeof identify == 560);
  identify.header.Length = sizeof(ATA_PASS_THROUGH_EX);
  identify.header.AtaFlags = ATA_FLAGS_DATA_IN;
  identify.header.DataTransferLength = kAtaIdentifyDataSize;
  identify.header.TimeOutValue = 5;
  identify.header.DataBufferOffset = sizeof(ATA_PASS_THROUGH_EX);
  identify.header.CurrentTaskFile[6] = 0xEC;  // IDENTIFY DEVICE
  DWORD returned = 0;
  if (DeviceIoControl(disk, IOCTL_ATA_PASS_THROUGH, &identify, sizeof identify, &identify, sizeof identify, &returned,
                      nullptr) &&
      returned == sizeof identify) {
    // The word is stored low byte first: bytes 0x20 and 0x1C give 0x1C20, or 7200 revolutions per
    // minute. In the ATA standard 0 means not reported and 1 means non-rotating, so neither speaks
    // against a solid-state disk.
    const WORD rate = static_cast<WORD>(identify.data[kRotationRateWord * 2] | (identify.data[kRotationRateWord * 2 + 1] << 8));
    if (rate != 0 && rate != 1) solid_state = false;
  }
  return solid_state;
}

void FixedDriveMap::Add(std::uint32_t disk_number, wchar_t letter) {
  auto disk = std::find_if(disks.begin(), disks.end(), [&](const auto& entry) { return entry.first == disk_number; });
  // A linear search with insertion at the end keeps the disks in the order they were met, which a
  // sorted map would not.
  if (disk == disks.end()) disk = disks.insert(disks.end(), {disk_number, {}});
  disk->second.push_back(letter);
}

FixedDriveMap BuildFixedDriveMap() {
  FixedDriveMap map;
  const DWORD mask = GetLogicalDrives();
  for (int bit = 0; bit < 26; ++bit) {
    if (!(mask & (1u << bit))) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + bit);
    const std::wstring drive = fmt::format(L"{}:", letter);
    if (GetDriveTypeW(drive.c_str()) != DRIVE_FIXED) continue;
    const std::wstring volume_path = fmt::format(L"\\\\.\\{}:", letter);
    ScopedHandle volume(CreateFileW(volume_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!volume.valid()) continue;
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (!DeviceIoControl(volume.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                         nullptr) ||
        returned != sizeof number)
      continue;
    map.Add(number.DeviceNumber, letter);
  }
  return map;
}

std::optional<FixedDriveMap::Volume> FixedDriveMap::FindLargestSsdVolume(bool filter) {
  Volume best;
  for (const auto& [disk_number, letters] : disks) {
    const std::wstring disk_path = fmt::format(L"\\\\?\\PhysicalDrive{}", disk_number);
    ScopedHandle disk(CreateFileW(disk_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    if (!disk.valid() || !IsSolidStateDrive(disk.get())) continue;
    // The letters are recorded before size and filter are looked at, so the list also holds disks
    // that the search then passes over.
    solid_state_letters.insert(solid_state_letters.end(), letters.begin(), letters.end());
    Volume disk_best;
    for (wchar_t letter : letters) {
      const std::uint64_t gib = FreeGib(letter);
      if (gib > disk_best.free_gib) disk_best = {letter, gib};
    }
    // The letter is still 0 when every volume on the disk has less than 1 GiB free. On equal space
    // the disk met earlier stays the best.
    if (disk_best.letter == 0 || disk_best.free_gib <= best.free_gib) continue;
    if (filter && (IsUsbDrive(disk_best.letter) || !IsNtfsOrRefsDrive(disk_best.letter))) continue;
    best = disk_best;
  }
  if (best.letter == 0) return std::nullopt;
  return best;
}
