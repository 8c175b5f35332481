// The machine the volume and device tests describe: an SSD, a hard disk, a USB SSD, a disk with
// a FAT32 and an NTFS volume, a disk that answers no storage query and a removable stick.
#pragma once

#include <nlohmann/json.hpp>

namespace files_tests {

inline constexpr unsigned long long kGiB = 1ull << 30;

inline nlohmann::json DescribedDrives() {
  return nlohmann::json::array({
      {{"letter", "C"}, {"bus", "sata"}, {"disk_number", 0}, {"free_bytes", 50 * kGiB}, {"model", "Fast SSD"}, {"serial", "S1"}},
      {{"letter", "D"}, {"bus", "sata"}, {"disk_number", 1}, {"solid_state", false}, {"free_bytes", 100000000000ull},
       {"model", "Spinning Disk"}, {"serial", "HD0001"}, {"rotation_rate", 5400}},
      {{"letter", "E"}, {"bus", "usb"}, {"disk_number", 2}, {"free_bytes", 80 * kGiB}},
      {{"letter", "F"}, {"bus", "nvme"}, {"disk_number", 3}, {"file_system", "FAT32"}, {"free_bytes", 200 * kGiB},
       {"volume_label", "STORE"}},
      {{"letter", "G"}, {"bus", "nvme"}, {"disk_number", 3}, {"free_bytes", 100 * kGiB}},
      {{"letter", "H"}, {"bus", "sata"}, {"disk_number", 4}, {"storage_queries_fail", true}},
      {{"letter", "K"}, {"type", "removable"}, {"bus", "usb"}, {"disk_number", 5}, {"file_system", "FAT32"}},
  });
}

}  // namespace files_tests
