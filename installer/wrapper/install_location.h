// The install location the user picks on the custom card: whether the picked folder can hold
// the install, where the product goes in it, and which tip the window shows for its drive
// (a hard disk while a solid-state one was found, or a USB / non-NTFS-ReFS drive, which is
// refused). Reads the drives through the platform's volume queries; UI thread.
#pragma once

#include <string>
#include <vector>

enum class LocationVerdict {
  kTaken,            // local NTFS/ReFS drive: the location is taken
  kTakenWithSsdTip,  // taken, with the tip that a solid-state drive would run better
  kRefused,          // USB or another file system: the removable-drive tip, nothing taken
};

struct InstallLocation {
  std::wstring install_path;  // the picked folder joined with "Corvane"
  wchar_t letter = 0;         // the picked folder's drive letter, as picked
  LocationVerdict verdict = LocationVerdict::kRefused;
};

// True when `folder` is an existing folder, or one that could be created with its parents.
bool IsUsableFolder(const std::wstring& folder);

// The verdict for a picked folder, given the solid-state letter chosen at start-up (0: none)
// and the usable solid-state letters.
InstallLocation CheckInstallLocation(const std::wstring& folder, wchar_t ssd_letter,
                                     const std::vector<wchar_t>& ssd_letters);

// The tips' texts: a hard-disk letter with the solid-state letter, and a refused letter.
std::wstring SsdTipText(wchar_t letter, wchar_t ssd_letter);
std::wstring RemovableTipText(wchar_t letter);
