/*
 * Checks a picked folder, derives the install path and drive verdict from it, and words the two
 * drive tips.
 */
#include "wrapper/install_location.h"

#include <windows.h>

#include <fmt/xchar.h>

#include <algorithm>
#include <cwctype>

#include "common/probes/drive_facts.h"
#include "common/base/file_helper.h"

namespace {

wchar_t Upper(wchar_t letter) { return static_cast<wchar_t>(std::towupper(letter)); }

}  // namespace

// An existing file of that name gives false. A missing folder is really created here, so asking
// has a side effect on the disk.
bool IsUsableFolder(const std::wstring& folder) {
  if (folder.empty()) return false;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return EnsureDirectory(folder);
}

InstallLocation CheckInstallLocation(const std::wstring& folder, wchar_t ssd_letter,
                                     const std::vector<wchar_t>& ssd_letters) {
  InstallLocation location;
  location.install_path = JoinPath(folder, L"Corvane");
  location.letter = folder.empty() ? 0 : folder.front();
  // Compared in upper case, while location.letter keeps the case the user picked for the tips.
  const wchar_t letter = Upper(location.letter);
  if (IsUsbDrive(letter) || !IsNtfsOrRefsDrive(letter)) {
    location.verdict = LocationVerdict::kRefused;
    return location;
  }
  const bool listed = std::any_of(ssd_letters.begin(), ssd_letters.end(),
                                  [letter](wchar_t ssd) { return Upper(ssd) == letter; });
  // With ssd_letter C and ssd_letters C and E, "d:\Games" gets the tip, while "e:\Games" is listed
  // and taken without one. An ssd_letter of 0 means there is no drive to recommend, so no tip.
  location.verdict = ssd_letter != 0 && Upper(ssd_letter) != letter && !listed ? LocationVerdict::kTakenWithSsdTip
                                                                                : LocationVerdict::kTaken;
  return location;
}

std::wstring SsdTipText(wchar_t letter, wchar_t ssd_letter) {
  return fmt::format(L"该目录位于机械硬盘{}盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘{}盘，以获得更流畅的体验",
                     letter, ssd_letter);
}

std::wstring RemovableTipText(wchar_t letter) {
  return fmt::format(
      L"该目录所在的{}盘是移动硬盘或者不是 NTFS 格式分区，可能会导致安装失败，建议选择其他硬盘分区（NTFS 格式且为本地硬盘）",
      letter);
}
