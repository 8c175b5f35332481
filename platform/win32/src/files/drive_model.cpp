/*
 * Turns the system root's drive table into drives, disks, space figures and device handles. The
 * lookups by letter and by disk number go through one function that rebuilds the list on each
 * call, so nothing is cached here. Opening a device sorts the path by its form, finds the drive,
 * checks elevation and registers an object that holds only the letter, disk number and access.
 * Later requests on that handle must therefore look the drive up again.
 */
#include "drive_model.h"

#include "win32/driver_devices.h"

#include <algorithm>

#include <sys/statvfs.h>

#include <cwctype>
#include <filesystem>
#include <map>

#include "win32/files.h"
#include "win32/wide.h"

namespace platform::drive_model {

std::vector<Drive> Drives() {
  std::vector<Drive> drives;
  std::map<int, int> partitions;
  for (auto& info : SystemRoot::Get().Drives()) {
    // A new map entry starts at 0, so the first drive of a disk gets 1. Drives on disks 0, 0 and 1
    // get partitions 1, 2 and 1.
    const int partition = ++partitions[info.disk_number];
    drives.push_back(Drive{std::move(info), partition});
  }
  return drives;
}

std::optional<Drive> FindDrive(wchar_t letter) {
  letter = UpperCase(letter);
  for (auto& drive : Drives())
    if (drive.info.letter == letter) return drive;
  // Reached only when the table has no such letter, so a table entry wins over the host's drive.
  // The partition number keeps its default of 1.
  if (auto host = SystemRoot::Get().Drive(letter)) return Drive{std::move(*host)};
  return std::nullopt;
}

std::optional<Drive> FindDisk(int disk_number) {
  // A remote drive has no local disk, so its disk number must not match.
  for (auto& drive : Drives())
    if (drive.info.disk_number == disk_number && drive.info.type != "remote") return drive;
  return std::nullopt;
}

wchar_t DriveLetterOf(std::wstring_view path) {
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) path.remove_prefix(4);
  if (path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0])) return UpperCase(path[0]);
  return 0;
}

wchar_t CurrentDriveLetter() {
  std::error_code ec;
  const auto current = std::filesystem::current_path(ec);
  return ec ? L'C' : DriveLetterOf(WindowsPath(current));
}

std::optional<Space> FreeSpace(const Drive& drive) {
  Space space;
  struct statvfs host {};
  const bool have_host = statvfs(drive.info.folder.c_str(), &host) == 0;
  if (have_host) {
    // The host counts in units of f_frsize. Widening before the multiplication keeps large disks
    // from overflowing a narrower type.
    space.free_to_caller = static_cast<std::uint64_t>(host.f_bavail) * host.f_frsize;
    space.total = static_cast<std::uint64_t>(host.f_blocks) * host.f_frsize;
    space.total_free = static_cast<std::uint64_t>(host.f_bfree) * host.f_frsize;
  } else if (!drive.info.free_bytes) {
    return std::nullopt;
  }
  if (drive.info.free_bytes) {
    space.free_to_caller = space.total_free = *drive.info.free_bytes;
    // Keeps free space from exceeding the total: a host total of 100 with a described 500 free
    // gives a total of 500. A described total, applied next, overrides this.
    if (space.total < space.total_free) space.total = space.total_free;
  }
  if (drive.info.total_bytes) space.total = *drive.info.total_bytes;
  return space;
}

HANDLE OpenDevice(std::wstring_view path, DWORD desired_access, bool& handled) {
  handled = false;
  // Not a device path: handled stays false and the last error is untouched, so the caller goes on
  // with it as a file.
  if (path.rfind(L"\\\\.\\", 0) != 0 && path.rfind(L"\\\\?\\", 0) != 0) return nullptr;
  const std::wstring name = UpperCase(path.substr(4));
  const bool can_read = desired_access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  const bool can_write = desired_access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);

  std::optional<Drive> drive;
  bool volume = false;
  if (name.size() == 2 && name[1] == L':' && std::iswalpha(name[0])) {
    handled = true;
    volume = true;
    for (auto& candidate : Drives())
      if (candidate.info.letter == name[0]) drive = candidate;
  } else if (name.rfind(L"PHYSICALDRIVE", 0) == 0) {
    const std::wstring digits = name.substr(13);
    handled = true;
    // At most three digits are accepted, which keeps std::stoi within range. Anything else leaves
    // drive empty and ends as ERROR_FILE_NOT_FOUND.
    if (!digits.empty() && digits.size() < 4 && std::all_of(digits.begin(), digits.end(), ::iswdigit))
      drive = FindDisk(std::stoi(digits));
  } else if (name.find(L'\\') == std::wstring::npos) {
    HANDLE driver_device = driver_devices::Open(name, desired_access, handled);
    if (handled) return driver_device;
    handled = true;  // another device name ("\\.\Scsi0:", ...): no such device here
  } else {
    return nullptr;  // "\\?\C:\folder": a file path
  }
  if (!drive) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Only read or write access needs elevation; an open that asks for neither succeeds for any user
  // and still allows queries.
  if ((can_read || can_write) && !SystemRoot::Get().Elevated()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::make_shared<DeviceObject>(volume, drive->info.letter, drive->info.disk_number, can_read, can_write));
}

}  // namespace platform::drive_model
