// FixedDriveMap: the machine's fixed drive letters grouped by the physical disk that holds them,
// and the search for the solid-state volume with the most free space. Built and used once by
// start-up's drive choice on the main thread; a plain value.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Whether an opened physical drive is solid-state: TRIM, seek penalty and the ATA rotation rate
// each count only when the query works; a disk that answers none counts as solid-state.
bool IsSolidStateDrive(HANDLE disk);

class FixedDriveMap final {
 public:
  struct Volume {
    wchar_t letter = 0;
    std::uint64_t free_gib = 0;
  };

  // Disks in the order their first letter was met, letters ascending within a disk.
  std::vector<std::pair<std::uint32_t, std::vector<wchar_t>>> disks;
  // All letters of the disks found to be solid-state, disk by disk (filled by the search).
  std::vector<wchar_t> solid_state_letters;

  void Add(std::uint32_t disk_number, wchar_t letter);

  // The solid-state disk volume with the most free GiB; with `filter`, a disk whose own best
  // volume is on USB or not NTFS/ReFS contributes nothing.
  std::optional<Volume> FindLargestSsdVolume(bool filter);
};

FixedDriveMap BuildFixedDriveMap();
