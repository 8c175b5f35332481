/*
 * Derives the machine GUID from hardware facts and keeps it in a small INI profile. Generate
 * collects the facts, hashes each one for later comparison and opens the profile; if the file
 * existed, ReadProfile decides whether its GUID still holds. Otherwise the GUID is computed anew
 * and WriteProfile stores it. A missing or unwritable profile does not stop Generate, which then
 * returns the computed GUID.
 */
#include "report/machine_guid/seq_id_generator.h"

#include <windows.h>
#include <shlobj.h>

#include <cctype>
#include <cstdlib>

#include "common/base/md5.h"
#include "common/base/text_util.h"
#include "report/utils/telvar_utils.h"

namespace RxMacID {
namespace {

// Its output is also hashed, so changing the letter case here would change the computed GUIDs.
std::string LowerHex(const std::uint8_t* bytes, std::size_t count) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

bool SameText(const std::string& a, const std::string& b) { return EqualsNoCase(Utf8ToWide(a), Utf8ToWide(b)); }

std::string ReadKey(const std::string& path, const char* key) {
  // Holds 32 digits and the NUL; a longer value is cut, and a missing key gives an empty text.
  char buffer[33] = {};
  GetPrivateProfileStringA("Profile", key, "", buffer, sizeof(buffer), path.c_str());
  return buffer;
}

bool CreateFolder(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  // Access denied passes as well, leaving the verdict to the opening of the file.
  return error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
}

}  // namespace

std::string CSeqIDGenerator::MacToString(const MacAddress& mac) { return LowerHex(mac.data(), mac.size()); }

std::string CSeqIDGenerator::GuidToString(const Guid& guid) { return LowerHex(guid.data(), guid.size()); }

std::string CSeqIDGenerator::Md5Hex(const std::string& text) {
  Md5Context md5;
  md5.Update(text.data(), text.size());
  const auto digest = md5.Finish();
  return LowerHex(digest.data(), digest.size());
}

bool CSeqIDGenerator::OpenProfileFile(std::wstring& path, int& status) {
  wchar_t app_data[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, app_data)) || !app_data[0]) {
    status = 3;
    return false;
  }
  std::wstring folder = std::wstring(app_data) + L"\\Halvex";
  // Windows creates one folder level per call, so the parent comes first; the second call also
  // extends folder to the full path used below.
  if (!CreateFolder(folder) || !CreateFolder(folder += L"\\telvar")) {
    status = 3;
    return false;
  }
  const std::wstring file = folder + L"\\GlobalMgr.db";
  // Opening before creating is what tells status 80 from 0, and with it whether there is a profile
  // to read.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    status = 80;
  } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
    handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    status = handle != INVALID_HANDLE_VALUE ? 0 : 1631;
  } else {
    status = 1631;
  }
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);  // the profile calls and the rename work by path
  path = file;
  return true;
}

bool CSeqIDGenerator::ReadProfile(const std::wstring& path, const Digests& digests, const Known& known, bool& legacy,
                                  Guid& guid) {
  const std::string file = WideToUtf8(path);
  const std::string stored_guid = ReadKey(file, "config1");
  const std::string stored_mac = ReadKey(file, "config2");
  const std::string stored_disk = ReadKey(file, "config3");
  const std::string stored_cpu = ReadKey(file, "config4");
  const UINT version = GetPrivateProfileIntA("Profile", "config5", 0, file.c_str());

  const bool match = SameText(stored_cpu, digests.cpu) &&
                     (SameText(stored_mac, digests.mac) || SameText(stored_disk, digests.disk));
  if (stored_guid.size() != 32) return false;
  if (match) {
    std::uint8_t previous = 0;
    for (std::size_t i = 0; i < 16; ++i) {
      const std::string pair = stored_guid.substr(i * 2, 2);
      char* end = nullptr;
      const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
      // A pair without a hexadecimal digit repeats the byte before it, or gives 0 at the start.
      if (end != pair.c_str()) previous = static_cast<std::uint8_t>(value);
      guid[i] = previous;
    }
  }
  const int stored = !stored_mac.empty() + !stored_disk.empty() + !stored_cpu.empty();
  const int known_count = known.mac + known.disk + known.cpu;
  // An old profile without config5, on a machine whose disk cannot be read: config2 and config4
  // make stored 2, address and processor make known_count 2, so legacy is set and Generate adds
  // the brand to the hash input.
  if (version == 0 && known.cpu && !(!stored_mac.empty() && !stored_disk.empty()) && known_count != 3 &&
      known_count >= stored) {
    legacy = true;
    return false;
  }
  // Knowing more facts than were stored forces a new GUID. With address and processor stored and
  // the disk now readable too, 3 <= 2 fails. guid may already be filled by then, but Generate
  // overwrites it.
  return match && known_count <= stored;
}

void CSeqIDGenerator::WriteProfile(const std::wstring& path, const Digests& digests, const Guid& guid) {
  const std::string text = "[Profile]\r\nconfig1=" + GuidToString(guid) + "\r\nconfig2=" +
                           digests.mac + "\r\nconfig3=" + digests.disk + "\r\nconfig4=" + digests.cpu +
                           "\r\nconfig5=1\r\n";
  // The process id keeps concurrent writers apart, and staying in the same folder keeps the rename
  // on one volume.
  const std::wstring temp = path + L".tmp" + std::to_wstring(GetCurrentProcessId());
  HANDLE handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  const bool complete = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                        written == text.size() && FlushFileBuffers(handle);
  CloseHandle(handle);
  // On failure the temporary file is removed and the earlier profile stays in place.
  if (!complete || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) DeleteFileW(temp.c_str());
}

bool CSeqIDGenerator::Generate(Guid& guid) {
  MacAddress mac{};
  GetMacAddress(mac);
  const std::string mac_text = MacToString(mac);
  Digests digests;
  digests.mac = Md5Hex(mac_text);

  DiskId disk;
  // The first probe that succeeds supplies the texts. Their trimming differs between probes, so
  // reordering them can change the GUID.
  const bool disk_known =
      ReadDiskIdSmart(disk) || ReadDiskIdScsi(disk) || ReadDiskIdStorageQuery(disk) || ReadDiskIdSmartVersion(disk);
  const std::string disk_text = disk_known ? disk.serial + disk.model + disk.firmware : std::string();
  if (disk_known) digests.disk = Md5Hex(disk_text);

  const std::string brand = ProcessorBrand();
  if (!brand.empty()) digests.cpu = Md5Hex(brand);

  std::wstring path;
  int status = 0;
  const bool have_file = OpenProfileFile(path, status);
  bool legacy = false;
  // A file created just now is empty, so there is nothing to compare.
  if (have_file && status == 80) {
    Known known;
    known.disk = disk_known;
    known.cpu = !brand.empty();
    if (ReadProfile(path, digests, known, legacy, guid)) return true;
  }
  // The GUID hashes the texts themselves, not their digests; the digests serve for matching.
  std::string input = mac_text + disk_text;
  if (legacy) input += brand;
  Md5Context md5;
  md5.Update(input.data(), input.size());
  guid = md5.Finish();
  if (have_file) WriteProfile(path, digests, guid);
  return true;
}

}  // namespace RxMacID
