/*
 * Reads hardware facts from Windows and the processor for the machine GUID. The address comes from
 * the adapter list, ranked by a registry lookup, then from NetBIOS, then from a constant. Each of
 * the four disk probes tries device numbers 0 to 15 and stops at the first one that gives an
 * acceptable answer; raw ATA replies are decoded by IdentifyString, storage descriptors by
 * DescriptorString. The texts end up in a hash, so a change in how they are cut, swapped or
 * trimmed changes the resulting GUID.
 */
#include "report/machine_guid/rx_mac_id.h"

#include <windows.h>
#include <intrin.h>
#include <iphlpapi.h>
#include <nb30.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "common/base/scoped_handle.h"

namespace RxMacID {
namespace {

// Machines without a readable address all share this value, so there the address does not tell
// them apart.
constexpr MacAddress kPlaceholderMac = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F};

bool IsZero(const MacAddress& mac) {
  for (const auto b : mac)
    if (b != 0) return false;
  return true;
}

// Opens a device for one probe, which owns the handle in a ScopedHandle.
HANDLE OpenDevice(const std::wstring& path, DWORD access, DWORD share) {
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::wstring PhysicalDrive(int n) { return L"\\\\.\\PhysicalDrive" + std::to_wstring(n); }

// Ranks an adapter for GetAdapterMac, lower being better: media 1 gives 0 for a "PCI" device and 2
// for another, media 2 gives 1, and anything else or an unreadable key gives 3.
int AdapterClass(const char* adapter_name) {
  HKEY network = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                    "System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}", 0, KEY_READ,
                    &network) != ERROR_SUCCESS)
    return 3;
  int adapter_class = 3;
  HKEY connection = nullptr;
  const std::string sub_key = std::string(adapter_name) + "\\Connection";
  if (RegOpenKeyExA(network, sub_key.c_str(), 0, KEY_READ, &connection) == ERROR_SUCCESS) {
    DWORD media = 0;
    DWORD media_size = sizeof(media);
    char pnp[260] = {};
    // One less than the buffer, so a registry text stored without its NUL is still terminated.
    DWORD pnp_size = 259;
    if (RegQueryValueExA(connection, "MediaSubType", nullptr, nullptr, reinterpret_cast<LPBYTE>(&media),
                         &media_size) == ERROR_SUCCESS &&
        RegQueryValueExA(connection, "PnpInstanceID", nullptr, nullptr, reinterpret_cast<LPBYTE>(pnp), &pnp_size) ==
            ERROR_SUCCESS) {
      if (media == 1) {
        adapter_class = std::strncmp(pnp, "PCI", 3) == 0 ? 0 : 2;
      } else if (media == 2) {
        adapter_class = 1;
      }
    }
    RegCloseKey(connection);
  }
  RegCloseKey(network);
  return adapter_class;
}

bool NetbiosMac(MacAddress& mac) {
  std::vector<UCHAR> lana(256);
  NCB enumerate{};
  enumerate.ncb_command = NCBENUM;
  enumerate.ncb_buffer = lana.data();
  enumerate.ncb_length = static_cast<WORD>(lana.size());
  if (Netbios(&enumerate) != NRC_GOODRET) return false;
  // The reply starts with the count and the adapter numbers follow from index 1, hence the loop
  // down to 1. A one-byte count is at most 255, which stays inside the 256 bytes.
  const int count = lana[0];
  for (int i = count; i >= 1; --i) {
    NCB reset{};
    // NetBIOS wants an adapter number reset by the process before other commands are sent to it.
    reset.ncb_command = NCBRESET;
    reset.ncb_lana_num = lana[static_cast<std::size_t>(i)];
    if (Netbios(&reset) != NRC_GOODRET) continue;
    std::vector<UCHAR> status(600);
    NCB ask{};
    ask.ncb_command = NCBASTAT;
    ask.ncb_lana_num = lana[static_cast<std::size_t>(i)];
    // NetBIOS names are padded with blanks, not NULs; "*" asks for the local adapter's own status.
    std::memset(ask.ncb_callname, ' ', sizeof(ask.ncb_callname));
    ask.ncb_callname[0] = '*';
    ask.ncb_buffer = status.data();
    ask.ncb_length = static_cast<WORD>(status.size());
    if (Netbios(&ask) != NRC_GOODRET) continue;
    // The adapter status reply begins with the six address bytes.
    std::memcpy(mac.data(), status.data(), mac.size());
    if (!IsZero(mac)) return true;
  }
  return false;
}

void IdentifyTexts(const std::uint8_t* identify, DiskId& disk) {
  disk.serial = IdentifyString(identify, 10, 19);
  disk.model = IdentifyString(identify, 27, 46);
  disk.firmware = IdentifyString(identify, 23, 26);
}

// A SMART_RCV_DRIVE_DATA reply: its buffer size, then the IDENTIFY data at byte 16. False when
// the reply is too short to hold the texts.
bool TakeIdentifyReply(const std::uint8_t* reply, DiskId& disk) {
  DWORD buffer_size = 0;
  std::memcpy(&buffer_size, reply, sizeof(buffer_size));
  if (buffer_size <= 46) return false;
  IdentifyTexts(reply + 16, disk);
  return true;
}

bool IsPrintable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

bool GetAdapterMac(MacAddress& mac) {
  mac.fill(0);
  std::vector<std::uint8_t> buffer(11264);
  ULONG size = static_cast<ULONG>(buffer.size());
  auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  // A list too big for the buffer also fails here, and GetMacAddress then turns to NetBIOS.
  if (GetAdaptersInfo(list, &size) != ERROR_SUCCESS) return false;
  int chosen_class = 3;
  for (const IP_ADAPTER_INFO* adapter = list; adapter; adapter = adapter->Next) {
    const int adapter_class = AdapterClass(adapter->AdapterName);
    MacAddress address{};
    std::memcpy(address.data(), adapter->Address, address.size());
    // The first non-zero address is taken whatever its type. After that a strictly lower class is
    // needed, so ties keep the earlier adapter: Ethernet adapters of classes 2, 1, 1, 0 lead to
    // the first, the second, still the second, then the fourth.
    if (IsZero(mac)) {
      mac = address;
      chosen_class = adapter_class;
    } else if ((adapter->Type == MIB_IF_TYPE_ETHERNET || adapter->Type == MIB_IF_TYPE_PPP) &&
               adapter_class < chosen_class) {
      mac = address;
      chosen_class = adapter_class;
    }
  }
  return !IsZero(mac);
}

bool GetMacAddress(MacAddress& mac) {
  if (GetAdapterMac(mac)) return true;
  if (NetbiosMac(mac)) return true;
  mac = kPlaceholderMac;
  return true;
}

bool ReadDiskIdSmart(DiskId& disk) {
  for (int n = 0; n < 16; ++n) {
    // Raw read and write access to a drive normally needs administrator rights; without them each
    // open fails and the caller's next probe gets its turn.
    ScopedHandle drive(OpenDevice(PhysicalDrive(n), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!drive.valid()) continue;
    GETVERSIONINPARAMS version{};
    DWORD returned = 0;
    if (!DeviceIoControl(drive.get(), SMART_GET_VERSION, nullptr, 0, &version, sizeof(version), &returned, nullptr) ||
        version.bIDEDeviceMap == 0)
      continue;
    std::uint8_t input[32] = {};
    SENDCMDINPARAMS command{};
    command.cBufferSize = 512;
    command.irDriveRegs.bSectorCountReg = 1;
    // Bit 0x10 selects the second drive of an IDE pair, so odd numbers use 0xB0.
    command.irDriveRegs.bDriveHeadReg = static_cast<BYTE>((n & 1) ? 0xB0 : 0xA0);
    // Bits 4 to 7 of the map mark ATAPI devices, which answer 0xA1 instead of 0xEC. For drive 1
    // the shift brings bit 5 to the tested place.
    command.irDriveRegs.bCommandReg = static_cast<BYTE>(((version.bIDEDeviceMap >> n) & 0x10) ? 0xA1 : 0xEC);
    command.bDriveNumber = static_cast<BYTE>(n);
    // Copies the 32 bytes before the structure's one-byte trailing data buffer.
    std::memcpy(input, &command, sizeof(input));
    std::uint8_t output[528] = {};
    if (DeviceIoControl(drive.get(), SMART_RCV_DRIVE_DATA, input, sizeof(input), output, sizeof(output), &returned,
                        nullptr) != TRUE)
      continue;
    if (TakeIdentifyReply(output, disk)) return true;
  }
  return false;
}

bool ReadDiskIdScsi(DiskId& disk) {
  // SCSI miniport identify through "\\.\ScsiN:"; controllers that cannot be opened are skipped.
  for (int n = 0; n < 16; ++n) {
    ScopedHandle controller(OpenDevice(L"\\\\.\\Scsi" + std::to_wstring(n) + L":", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!controller.valid()) continue;
    bool answered = false;
    // Both targets are asked even when the first answers, so if both do, the texts of target 1
    // replace those of target 0.
    for (int target = 0; target < 2; ++target) {
      // A 28-byte miniport header followed by 32 bytes of drive command. The reply has the same
      // header, then 16 bytes of status, so the IDENTIFY data starts at 44.
      std::uint8_t request[60] = {};
      const DWORD header_length = 28;
      std::memcpy(request, &header_length, 4);
      std::memcpy(request + 4, "SCSIDISK", 8);
      const DWORD timeout = 10000, control = 0x1B0501, length = 529;
      std::memcpy(request + 12, &timeout, 4);
      std::memcpy(request + 16, &control, 4);
      std::memcpy(request + 24, &length, 4);
      request[28 + 4 + 6] = 0xEC;                      // IDE command register
      request[28 + 12] = static_cast<std::uint8_t>(target);  // drive number
      std::uint8_t output[557] = {};
      DWORD returned = 0;
      if (!DeviceIoControl(controller.get(), 0x4D008, request, sizeof(request), output, sizeof(output), &returned,
                           nullptr) ||
          output[44 + 54] == 0)
        continue;
      IdentifyTexts(output + 44, disk);
      answered = true;
    }
    if (answered) return true;
  }
  return false;
}

bool ReadDiskIdStorageQuery(DiskId& disk) {
  for (int n = 0; n < 16; ++n) {
    // Access 0 is enough for a property query, so this probe can work without administrator
    // rights.
    ScopedHandle drive(OpenDevice(PhysicalDrive(n), 0, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!drive.valid()) continue;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    std::vector<char> output(2048, '\0');
    DWORD returned = 0;
    if (!DeviceIoControl(drive.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, 12, output.data(),
                         static_cast<DWORD>(output.size()), &returned, nullptr))
      continue;
    // Bounds a text that would otherwise run to the end of the buffer.
    output.back() = '\0';
    STORAGE_DEVICE_DESCRIPTOR descriptor{};
    std::memcpy(&descriptor, output.data(), sizeof(descriptor));
    disk.model = DescriptorString(output.data(), output.size(), descriptor.ProductIdOffset, false);
    disk.firmware = DescriptorString(output.data(), output.size(), descriptor.ProductRevisionOffset, false);
    disk.serial = DescriptorString(output.data(), output.size(), descriptor.SerialNumberOffset, true);
    const auto is_alnum = [&](std::size_t i) {
      return i < disk.serial.size() && std::isalnum(static_cast<unsigned char>(disk.serial[i]));
    };
    // The serial must have a letter or digit at index 0 or 19; an index past its end counts as no.
    // A rejected drive leaves its texts in disk, so they mean something only after a true result.
    if (is_alnum(0) || is_alnum(19)) return true;
  }
  return false;
}

// Unlike ReadDiskIdSmart, this goes on when the version reply has an empty device map, and it also
// shares the drive for deletion.
bool ReadDiskIdSmartVersion(DiskId& disk) {
  for (int n = 0; n < 16; ++n) {
    ScopedHandle drive(OpenDevice(PhysicalDrive(n), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!drive.valid()) continue;
    GETVERSIONINPARAMS version{};
    DWORD returned = 0;
    if (!DeviceIoControl(drive.get(), SMART_GET_VERSION, nullptr, 0, &version, sizeof(version), &returned, nullptr))
      continue;
    std::uint8_t buffer[545] = {};
    // The command register: four bytes of buffer size, then the seventh register. The same buffer
    // serves as request and reply.
    buffer[10] = 0xEC;
    if (!DeviceIoControl(drive.get(), SMART_RCV_DRIVE_DATA, buffer, 33, buffer, sizeof(buffer), &returned, nullptr))
      continue;
    if (TakeIdentifyReply(buffer, disk)) return true;
  }
  return false;
}

// ATA stores two characters per word with the first in the high byte, so the bytes "DW" in memory
// give "WD". Leading blanks stay.
std::string IdentifyString(const std::uint8_t* identify, int first_word, int last_word) {
  std::string text;
  for (int word = first_word; word <= last_word; ++word) {
    text += static_cast<char>(identify[word * 2 + 1]);
    text += static_cast<char>(identify[word * 2]);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Tries the text as hexadecimal pairs first and falls back to plain characters. "5744" becomes
// "WD", while "1234" stays as it is, because 0x12 is not printable. An offset of zero or less, or
// one outside the buffer, gives an empty text.
std::string DescriptorString(const char* descriptor, std::size_t descriptor_size, long offset, bool swap) {
  if (offset <= 0 || static_cast<std::size_t>(offset) >= descriptor_size) return {};
  const char* text = descriptor + offset;
  const std::size_t length = strnlen(text, descriptor_size - static_cast<std::size_t>(offset));
  std::string result;
  bool hex_ok = true;
  for (std::size_t i = 0; i < length && hex_ok; i += 2) {
    int byte = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const char c = i + k < length ? static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + k]))) : '\0';
      int nibble;
      if (c >= '0' && c <= '9') {
        nibble = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        nibble = c - 'a' + 10;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        // A blank counts as a zero digit, so a pair of blanks decodes to a zero byte, which later
        // ends the text.
        nibble = 0;
      } else {
        hex_ok = false;  // includes a text of odd length, whose last pair runs into the NUL
        break;
      }
      byte = byte * 16 + nibble;
    }
    if (!hex_ok) break;
    if (byte != 0 && !IsPrintable(static_cast<unsigned char>(byte))) hex_ok = false;
    else result += static_cast<char>(byte);
  }
  if (!hex_ok) {
    // The plain reading is all or nothing: one unprintable character empties the result.
    result.clear();
    std::size_t i = 0;
    while (i < length && IsPrintable(static_cast<unsigned char>(text[i]))) result += text[i++];
    if (i != length) result.clear();
  }
  // A decoded zero byte ends the text, as it would in a C string.
  result.resize(strnlen(result.c_str(), result.size()));
  // Swapping has to come before trimming, since removing a leading blank would shift every pair.
  // "2143" becomes "1234"; "ABC" becomes "BAC" and then "BA".
  if (swap) {
    for (std::size_t i = 0; i + 1 < result.size(); i += 2) std::swap(result[i], result[i + 1]);
    if (result.size() % 2 == 1) result.pop_back();  // the last character went past the terminator
  }
  const auto first = result.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  const auto last = result.find_last_not_of(" \t\r\n\v\f");
  result = result.substr(first, last - first + 1);
  if (result.size() > 255) result.resize(255);
  return result;
}

std::string ProcessorBrand() {
  char brand[49] = {};
  for (int i = 0; i < 3; ++i) {
    int info[4] = {};
    // Three CPUID leaves give 16 bytes each, filling 48; the 49th byte stays zero and ends the
    // text.
    __cpuid(info, static_cast<int>(0x80000002u + static_cast<unsigned>(i)));
    std::memcpy(brand + 16 * i, info, 16);
  }
  return brand;
}

}  // namespace RxMacID
