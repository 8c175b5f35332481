// The drive model behind the volume and device calls: the drive table of the system root, the
// disks formed by the drives' disk numbers, and the device objects that CreateFileW opens for
// volumes and disks. Reads the current drive table on every call, so a test may change it at
// any time. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/base.h"
#include "win32/system_root.h"

namespace platform::drive_model {

struct Drive {
  DriveInfo info;
  int partition_number = 1;  // 1-based place among the drives of its disk
};

// Every drive of the table, in table order (not the host's Z:).
std::vector<Drive> Drives();
// A drive of the table, or the host's Z: drive.
std::optional<Drive> FindDrive(wchar_t letter);
// The disk with this number: the facts of its first drive.
std::optional<Drive> FindDisk(int disk_number);

// The drive letter a Windows path starts with ("C:", "\\?\C:\..."), 0 when it has none.
wchar_t DriveLetterOf(std::wstring_view windows_path);
// The drive letter of the process's current folder in its Windows form.
wchar_t CurrentDriveLetter();

// Free and total bytes of a drive: described figures, else the host's for the drive's folder.
struct Space {
  std::uint64_t free_to_caller = 0;
  std::uint64_t total = 0;
  std::uint64_t total_free = 0;
};
std::optional<Space> FreeSpace(const Drive& drive);

// An opened volume ("\\.\C:") or disk ("\\.\PhysicalDrive0").
class DeviceObject final : public HandleObject {
 public:
  DeviceObject(bool volume, wchar_t letter, int disk_number, bool can_read, bool can_write)
      : volume_(volume), letter_(letter), disk_number_(disk_number), can_read_(can_read), can_write_(can_write) {}

  bool IsVolume() const { return volume_; }
  wchar_t Letter() const { return letter_; }
  int DiskNumber() const { return disk_number_; }
  bool CanRead() const { return can_read_; }
  bool CanWrite() const { return can_write_; }

 private:
  bool volume_;
  wchar_t letter_;
  int disk_number_;
  bool can_read_;
  bool can_write_;
};

// Opens a device path, or returns null with the last error set. `handled` is false for a
// path that is not a device path at all.
HANDLE OpenDevice(std::wstring_view path, DWORD desired_access, bool& handled);

}  // namespace platform::drive_model
