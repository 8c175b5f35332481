/*
 * Combines two drive probes into folder paths: the best data drive serves the data folders and is
 * also the default for the program folder, which moves to a solid-state volume only when that has
 * enough room.
 */
#include "common/config/install_paths.h"

#include <fmt/xchar.h>

#include "common/probes/drive_facts.h"
#include "common/probes/fixed_drive_map.h"

InstallPaths ChooseInstallPaths() {
  InstallPaths paths;
  FixedDriveMap map = BuildFixedDriveMap();
  const auto ssd = map.FindLargestSsdVolume(true);
  for (wchar_t letter : map.solid_state_letters)
    if (!IsUsbDrive(letter) && IsNtfsOrRefsDrive(letter)) paths.ssd_drives.push_back(letter);

  const wchar_t data_letter = FindBestDataDrive().letter;
  wchar_t install_letter = data_letter;
  // The limit is strict: with exactly 20 GiB free the program stays on the data drive and
  // install_drive remains 0.
  if (ssd && ssd->free_gib > 20) {
    install_letter = ssd->letter;
    paths.install_drive = ssd->letter;
  }
  paths.install_dir = fmt::format(L"{}:\\Program Files\\Halvex\\Corvane", install_letter);
  paths.data_dir = fmt::format(L"{}:\\CorvaneData", data_letter);
  paths.component_dir = paths.data_dir + L"\\Component";
  return paths;
}
