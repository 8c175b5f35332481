// The logical-drive and volume calls over the drive model.
#include <sys/stat.h>

#include <cwchar>
#include <cwctype>
#include <string>

#include "drive_model.h"
#include "host_paths.h"
#include "win32/volumes.h"
#include "win32/wide.h"

namespace {

using platform::Fail;

// Every drive letter of the machine: the table's and the host's Z:.
std::wstring Letters() {
  std::wstring letters;
  for (const auto& drive : platform::drive_model::Drives()) letters += drive.info.letter;
  // Z is added only when the table does not already define it, so no letter appears twice.
  if (letters.find(L'Z') == std::wstring::npos) letters += L'Z';
  return letters;
}

// The drive of a root path ("C:", "C:\", "\\?\C:\"); nullopt for anything else.
std::optional<wchar_t> RootLetter(LPCWSTR root_path, bool require_backslash) {
  // A null root stands for the current drive.
  if (!root_path) return platform::drive_model::CurrentDriveLetter();
  std::wstring_view path(root_path);
  if (path.rfind(L"\\\\?\\", 0) == 0) path.remove_prefix(4);
  if (path.size() < 2 || path[1] != L':' || !std::iswalpha(path[0])) return std::nullopt;
  // "C:" without a backslash is accepted for GetDriveTypeW and refused for GetVolumeInformationW.
  // Letters come out in upper case.
  if (path.size() == 2 && !require_backslash) return platform::UpperCase(path[0]);
  if (path.size() == 3 && path[2] == L'\\') return platform::UpperCase(path[0]);
  return std::nullopt;
}

bool CopyText(const std::wstring& text, LPWSTR buffer, DWORD size) {
  // A null buffer means that the caller does not want this text, which is not a failure.
  if (!buffer) return true;
  // The size has to cover the NUL too, so a buffer exactly as long as the text is too small.
  if (size <= text.size()) return false;
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  // Bit 0 stands for A, so C and Z together give 0x4 | 0x2000000 = 0x2000004. The shift relies on
  // letters from A to Z in upper case.
  for (wchar_t letter : Letters()) mask |= 1u << (letter - L'A');
  SetLastError(ERROR_SUCCESS);
  return mask;
}

DWORD GetLogicalDriveStringsW(DWORD buffer_length, LPWSTR buffer) {
  std::wstring strings;
  // Each drive takes four units, such as "C:\" and its NUL, and one more NUL closes the list.
  for (wchar_t letter : Letters()) strings += std::wstring(1, letter) + L":\\" + L'\0';
  // With two drives a missing or short buffer returns 9, the size needed, while a success returns
  // 8, without the closing NUL.
  if (!buffer || buffer_length < strings.size() + 1) return static_cast<DWORD>(strings.size() + 1);
  std::wmemcpy(buffer, strings.data(), strings.size());
  buffer[strings.size()] = L'\0';
  return static_cast<DWORD>(strings.size());
}

UINT GetDriveTypeW(LPCWSTR root_path) {
  const auto letter = RootLetter(root_path, false);
  // This call answers through its return value alone: a malformed root and an unknown drive both
  // give DRIVE_NO_ROOT_DIR, and the last error is not set.
  if (!letter) return DRIVE_NO_ROOT_DIR;
  const auto drive = platform::drive_model::FindDrive(*letter);
  if (!drive) return DRIVE_NO_ROOT_DIR;
  const std::string& type = drive->info.type;
  if (type == "fixed") return DRIVE_FIXED;
  if (type == "removable") return DRIVE_REMOVABLE;
  if (type == "remote") return DRIVE_REMOTE;
  if (type == "cdrom") return DRIVE_CDROM;
  if (type == "ramdisk") return DRIVE_RAMDISK;
  // A drive that exists but has an unrecognised type is still told apart from a missing one.
  return DRIVE_UNKNOWN;
}

BOOL GetVolumeInformationW(LPCWSTR root_path, LPWSTR volume_name, DWORD volume_name_size, LPDWORD serial_number,
                           LPDWORD maximum_component_length, LPDWORD file_system_flags, LPWSTR file_system_name,
                           DWORD file_system_name_size) {
  const auto letter = RootLetter(root_path, true);
  if (!letter) return Fail(ERROR_INVALID_NAME);
  const auto drive = platform::drive_model::FindDrive(*letter);
  if (!drive) return Fail(ERROR_PATH_NOT_FOUND);
  const std::wstring file_system = platform::Utf8ToWide(drive->info.file_system);
  // Both texts are copied before any number is written, so a short buffer leaves the numeric
  // outputs untouched, though the label may already have been filled in.
  if (!CopyText(drive->info.volume_label, volume_name, volume_name_size) ||
      !CopyText(file_system, file_system_name, file_system_name_size))
    return Fail(ERROR_BAD_LENGTH);
  if (serial_number) *serial_number = drive->info.volume_serial;
  if (maximum_component_length) *maximum_component_length = 255;
  if (file_system_flags) {
    // These file systems report the richer set of features; any other name gets just the two basic
    // flags, plus the read-only flag where the drive has it.
    const bool rich = file_system == L"NTFS" || file_system == L"ReFS" || file_system == L"ext4";
    DWORD flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    if (rich) flags |= FILE_CASE_SENSITIVE_SEARCH | FILE_PERSISTENT_ACLS | FILE_SUPPORTS_SPARSE_FILES |
                       FILE_SUPPORTS_REPARSE_POINTS | FILE_NAMED_STREAMS;
    if (drive->info.read_only) flags |= FILE_READ_ONLY_VOLUME;
    *file_system_flags = flags;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER free_bytes_available, PULARGE_INTEGER total_bytes,
                         PULARGE_INTEGER total_free_bytes) {
  // Any folder on the drive will do here, not just its root; null stands for the current drive.
  const wchar_t letter = directory ? platform::drive_model::DriveLetterOf(directory)
                                   : platform::drive_model::CurrentDriveLetter();
  const auto drive = letter ? platform::drive_model::FindDrive(letter) : std::nullopt;
  if (!drive) return Fail(ERROR_PATH_NOT_FOUND);
  // A given folder must exist and be a folder, or a link to one since stat follows links, even
  // though the figures belong to the whole drive.
  if (directory) {
    DWORD error = ERROR_SUCCESS;
    const auto host = platform::files::Resolve(directory, error);
    struct stat info {};
    if (!host || stat(host->c_str(), &info) != 0) return Fail(ERROR_PATH_NOT_FOUND);
    if (!S_ISDIR(info.st_mode)) return Fail(ERROR_DIRECTORY);
  }
  const auto space = platform::drive_model::FreeSpace(*drive);
  // The drive is known at this point, so a failure to read its space is reported as not ready and
  // not as a missing path.
  if (!space) return Fail(ERROR_NOT_READY);
  // Each output is optional, and none is written unless every check above has passed.
  if (free_bytes_available) free_bytes_available->QuadPart = space->free_to_caller;
  if (total_bytes) total_bytes->QuadPart = space->total;
  if (total_free_bytes) total_free_bytes->QuadPart = space->total_free;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
