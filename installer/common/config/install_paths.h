// The install and data folders chosen at start-up from the machine's drives: the program folder
// on the largest solid-state volume with more than 20 GiB free, else on the data drive; the data
// and component folders on the best data drive. Nothing is created on disk. Main thread.
#pragma once

#include <string>
#include <vector>

struct InstallPaths {
  std::wstring install_dir;
  std::wstring data_dir;
  std::wstring component_dir;
  std::vector<wchar_t> ssd_drives;  // usable solid-state letters
  wchar_t install_drive = 0;        // the solid-state letter chosen, 0 when none
};

InstallPaths ChooseInstallPaths();
