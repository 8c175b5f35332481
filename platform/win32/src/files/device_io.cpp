// DeviceIoControl on volume and disk handles, answered from the drive model with the byte
// layouts the storage stack returns.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "drive_model.h"
#include "win32/driver_devices.h"
#include "win32/volumes.h"

namespace {

using platform::drive_model::DeviceObject;
using platform::drive_model::Drive;

// These values match the two access bits that CTL_CODE puts at bits 14 and 15 of a control code,
// so DeviceIoControl can test its shifted code against them directly. A code with neither bit set
// needs no particular access.
constexpr DWORD kRequiresRead = 1;
constexpr DWORD kRequiresWrite = 2;

// What a handler hands to Deliver: an error code, or ERROR_SUCCESS with the whole answer. Handlers
// never shorten the bytes for a small buffer; Deliver alone decides about that. Bytes that come
// with an error are ignored.
struct Reply {
  DWORD error = ERROR_SUCCESS;
  std::string bytes;
  static Reply Error(DWORD code) { return Reply{code, {}}; }
};

// Copies the object's memory as it stands, so T must be a plain record without pointers or owning
// members.
template <typename T>
std::string BytesOf(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Gate for the pass-through and both SMART calls. The comparison is exact and lower-case, so
// "atapi", "usb" and "nvme" drives are turned away.
bool SpeaksAta(const Drive& drive) { return drive.info.bus == "sata" || drive.info.bus == "ata"; }

STORAGE_BUS_TYPE BusTypeOf(const std::string& bus) {
  static const std::pair<const char*, STORAGE_BUS_TYPE> kBuses[] = {
      {"scsi", BusTypeScsi}, {"atapi", BusTypeAtapi}, {"ata", BusTypeAta},       {"1394", BusType1394},
      {"ssa", BusTypeSsa},   {"fibre", BusTypeFibre}, {"usb", BusTypeUsb},       {"raid", BusTypeRAID},
      {"iscsi", BusTypeiScsi}, {"sas", BusTypeSas},   {"sata", BusTypeSata},     {"sd", BusTypeSd},
      {"mmc", BusTypeMmc},   {"virtual", BusTypeVirtual}, {"spaces", BusTypeSpaces}, {"nvme", BusTypeNvme},
      {"scm", BusTypeSCM},   {"ufs", BusTypeUfs}};
  // An exact match is needed; an empty or unlisted name falls through to BusTypeUnknown instead of
  // failing the query.
  for (const auto& [name, type] : kBuses)
    if (bus == name) return type;
  return BusTypeUnknown;
}

// Builds the fixed fields followed by NUL-terminated strings, with each offset counted from the
// start of the descriptor. If RawDeviceProperties lies at 36 and the model has 5 characters, the
// model is at 36, the revision at 42 and the serial at 46. VendorIdOffset stays 0, which means
// there is no vendor string.
std::string DeviceDescriptor(const Drive& drive) {
  STORAGE_DEVICE_DESCRIPTOR header{};
  std::string strings;
  auto add = [&](const std::string& text) {
    // The offset must be taken before the text is appended, while strings.size() still marks where
    // this string begins.
    const auto offset = static_cast<DWORD>(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) + strings.size());
    strings += text;
    strings += '\0';
    return offset;
  };
  header.ProductIdOffset = add(drive.info.model);
  header.ProductRevisionOffset = add("1.0");
  header.SerialNumberOffset = add(drive.info.serial);
  header.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
  // Size counts the strings as well, so a caller that received only the first fields knows how
  // large a buffer to bring next time.
  header.Size = static_cast<DWORD>(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) + strings.size());
  header.DeviceType = drive.info.type == "cdrom" ? 0x05 : 0x00;
  header.RemovableMedia = drive.info.type == "removable" || drive.info.type == "cdrom";
  header.CommandQueueing = drive.info.bus == "sata" || drive.info.bus == "nvme";
  header.BusType = BusTypeOf(drive.info.bus);
  // The struct ends in a placeholder array and padding. Cutting its image at RawDeviceProperties
  // puts the first string exactly where its offset says; appending to the full sizeof would shift
  // every string.
  return BytesOf(header).substr(0, offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties)) + strings;
}

// IDENTIFY DEVICE data: ATA strings are stored with the bytes of each word swapped.
std::array<std::uint16_t, 256> IdentifyData(const Drive& drive) {
  std::array<std::uint16_t, 256> words{};
  // The length is in bytes and must be even: 20 bytes from word 10 fill words 10 to 19. Short text
  // is padded with spaces and long text is cut. The first character goes to the high byte, so "AB"
  // becomes 0x4142, which lies in little-endian memory as "BA".
  auto put_string = [&words](std::size_t first_word, std::size_t length, std::string text) {
    text.resize(length, ' ');
    for (std::size_t i = 0; i < length; i += 2)
      words[first_word + i / 2] = static_cast<std::uint16_t>((static_cast<unsigned char>(text[i]) << 8) |
                                                             static_cast<unsigned char>(text[i + 1]));
  };
  words[0] = 0x0040;  // fixed device
  put_string(10, 20, drive.info.serial);
  put_string(23, 8, "1.0");
  put_string(27, 40, drive.info.model);
  words[49] = 0x0300;  // LBA and DMA
  words[169] = drive.info.trim ? 1 : 0;
  words[217] = static_cast<std::uint16_t>(drive.info.solid_state ? 1 : drive.info.rotation_rate);  // 1: solid-state
  // Integrity word: signature 0xA5 and a checksum that makes all 512 bytes sum to zero.
  unsigned sum = 0xA5;
  // This has to run after all other words are set, since it adds both bytes of words 0 to 254 to
  // the signature.
  for (std::size_t i = 0; i < 255; ++i) sum += (words[i] & 0xFF) + (words[i] >> 8);
  // The signature is the low byte and the checksum the high byte. A sum ending in 0x30 gives 0xD0,
  // so the word is 0xD0A5. The outer mask turns 256 into 0 when the sum already ends in 0x00.
  words[255] = static_cast<std::uint16_t>(0xA5 | ((256 - (sum & 0xFF)) & 0xFF) << 8);
  return words;
}

Reply DeviceNumber(const DeviceObject& device, const Drive& drive) {
  STORAGE_DEVICE_NUMBER number{};
  number.DeviceType = drive.info.type == "cdrom" ? FILE_DEVICE_CD_ROM : FILE_DEVICE_DISK;
  number.DeviceNumber = static_cast<DWORD>(drive.info.disk_number);
  // Partition 0 stands for the whole disk, so only a volume handle reports its drive's own place
  // on the disk.
  number.PartitionNumber = device.IsVolume() ? static_cast<DWORD>(drive.partition_number) : 0;
  return Reply{ERROR_SUCCESS, BytesOf(number)};
}

Reply QueryProperty(const Drive& drive, const std::string& input) {
  // AdditionalParameters is a placeholder, so a caller may pass just the two fields before it. The
  // copy below takes what is there and leaves the rest of the zeroed query alone.
  if (input.size() < offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters)) return Reply::Error(ERROR_INVALID_PARAMETER);
  STORAGE_PROPERTY_QUERY query{};
  std::memcpy(&query, input.data(), std::min(input.size(), sizeof query));
  if (drive.info.storage_queries_fail) return Reply::Error(ERROR_INVALID_FUNCTION);
  std::string descriptor;
  switch (query.PropertyId) {
    case StorageDeviceProperty: descriptor = DeviceDescriptor(drive); break;
    case StorageDeviceSeekPenaltyProperty:
    case StorageDeviceTrimProperty: {
      if (drive.info.bus == "usb") return Reply::Error(ERROR_NOT_SUPPORTED);  // USB bridges pass neither through
      // The seek penalty descriptor has the same layout, a version, a size and one flag, so this
      // one record answers both properties.
      DEVICE_TRIM_DESCRIPTOR flag{sizeof(DEVICE_TRIM_DESCRIPTOR), sizeof(DEVICE_TRIM_DESCRIPTOR), 0};
      // The seek penalty is the opposite of solid_state: a spinning disk reports 1 and a
      // solid-state one 0.
      flag.TrimEnabled = query.PropertyId == StorageDeviceTrimProperty ? drive.info.trim : !drive.info.solid_state;
      descriptor = BytesOf(flag);
      break;
    }
    default: return Reply::Error(ERROR_NOT_SUPPORTED);
  }
  // An existence query succeeds without data. It is tested after the switch so that an unsupported
  // property has already failed by now.
  if (query.QueryType == PropertyExistsQuery) return Reply{};
  if (query.QueryType != PropertyStandardQuery) return Reply::Error(ERROR_INVALID_PARAMETER);
  return Reply{ERROR_SUCCESS, descriptor};
}

// Answers only IDENTIFY DEVICE. The reply is the caller's own request header with updated fields,
// then the 512 data bytes at the offset the caller chose.
Reply AtaPassThrough(const Drive& drive, const std::string& input) {
  if (drive.info.storage_queries_fail || !SpeaksAta(drive)) return Reply::Error(ERROR_INVALID_FUNCTION);
  ATA_PASS_THROUGH_EX request{};
  if (input.size() < sizeof request) return Reply::Error(ERROR_INVALID_PARAMETER);
  std::memcpy(&request, input.data(), sizeof request);
  if (request.Length != sizeof request) return Reply::Error(ERROR_INVALID_PARAMETER);
  // Slot 6 of the task file holds the command on the way in and the status on the way out. An
  // offset inside the header is refused because the data would overwrite the request fields echoed
  // there.
  if (request.CurrentTaskFile[6] != ID_CMD || !(request.AtaFlags & ATA_FLAGS_DATA_IN) ||
      request.DataTransferLength < IDENTIFY_BUFFER_SIZE || request.DataBufferOffset < sizeof request)
    return Reply::Error(ERROR_NOT_SUPPORTED);
  const auto words = IdentifyData(drive);
  // With a data offset of 48 the reply is 560 bytes. A gap between header and data stays zero.
  std::string reply(request.DataBufferOffset + IDENTIFY_BUFFER_SIZE, '\0');
  // A caller may offer more room than one IDENTIFY block, but the echoed length states the 512
  // bytes really supplied.
  request.DataTransferLength = IDENTIFY_BUFFER_SIZE;
  request.CurrentTaskFile[6] = 0x50;  // status: device ready, seek complete
  std::memcpy(reply.data(), &request, sizeof request);
  std::memcpy(reply.data() + request.DataBufferOffset, words.data(), IDENTIFY_BUFFER_SIZE);
  return Reply{ERROR_SUCCESS, reply};
}

// The record is the same for every ATA drive; the drive only decides whether the call is answered
// at all.
Reply SmartVersion(const Drive& drive) {
  if (drive.info.storage_queries_fail || !SpeaksAta(drive)) return Reply::Error(ERROR_INVALID_FUNCTION);
  GETVERSIONINPARAMS version{};
  version.bVersion = 1;
  version.bRevision = 1;
  version.bIDEDeviceMap = 1;
  version.fCapabilities = CAP_ATA_ID_CMD | CAP_SMART_CMD;
  return Reply{ERROR_SUCCESS, BytesOf(version)};
}

Reply SmartReceive(const Drive& drive, const std::string& input) {
  if (drive.info.storage_queries_fail || !SpeaksAta(drive)) return Reply::Error(ERROR_INVALID_FUNCTION);
  SENDCMDINPARAMS command{};
  // bBuffer is a one-byte placeholder for data that this command does not send, so only the fields
  // before it are required and copied.
  if (input.size() < offsetof(SENDCMDINPARAMS, bBuffer)) return Reply::Error(ERROR_INVALID_PARAMETER);
  std::memcpy(&command, input.data(), offsetof(SENDCMDINPARAMS, bBuffer));
  if (command.irDriveRegs.bCommandReg != ID_CMD) return Reply::Error(ERROR_NOT_SUPPORTED);
  const auto words = IdentifyData(drive);
  SENDCMDOUTPARAMS header{};
  header.cBufferSize = IDENTIFY_BUFFER_SIZE;
  // The placeholder byte is cut off so that the IDENTIFY data starts exactly at bBuffer. The
  // zeroed driver status reports no error.
  std::string reply = BytesOf(header).substr(0, offsetof(SENDCMDOUTPARAMS, bBuffer));
  reply.append(reinterpret_cast<const char*>(words.data()), IDENTIFY_BUFFER_SIZE);
  return Reply{ERROR_SUCCESS, reply};
}

// The handle keeps only a letter or a disk number, so the drive is looked up again for each
// request. A drive that has left the table since the handle was opened gives ERROR_NOT_READY.
Reply Answer(const DeviceObject& device, DWORD code, const std::string& input) {
  const auto drive = device.IsVolume() ? platform::drive_model::FindDrive(device.Letter())
                                       : platform::drive_model::FindDisk(device.DiskNumber());
  if (!drive) return Reply::Error(ERROR_NOT_READY);
  switch (code) {
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: return DeviceNumber(device, *drive);
    case IOCTL_STORAGE_QUERY_PROPERTY: return QueryProperty(*drive, input);
    case IOCTL_ATA_PASS_THROUGH: return AtaPassThrough(*drive, input);
    case SMART_GET_VERSION: return SmartVersion(*drive);
    case SMART_RCV_DRIVE_DATA: return SmartReceive(*drive, input);
    default: return Reply::Error(ERROR_INVALID_FUNCTION);
  }
}

// Descriptors may be cut to the caller's buffer once their header fits; fixed records may not.
bool MayTruncate(DWORD code) { return code == IOCTL_STORAGE_QUERY_PROPERTY; }

// Copies a reply to the caller's buffer with DeviceIoControl's result and last error.
BOOL Deliver(const Reply& reply, DWORD io_control_code, LPVOID out_buffer, DWORD out_buffer_size, LPDWORD bytes_returned) {
  // The output buffer is left untouched on failure, and the byte count keeps the 0 that
  // DeviceIoControl stored at the start.
  if (reply.error != ERROR_SUCCESS) {
    SetLastError(reply.error);
    return FALSE;
  }
  std::size_t size = reply.bytes.size();
  if (out_buffer_size < size) {
    // An 8-byte buffer for a 60-byte descriptor succeeds with just Version and Size, from which
    // the caller can allocate and ask again. A 7-byte buffer fails, and so does any short buffer
    // for a fixed record.
    if (!MayTruncate(io_control_code) || out_buffer_size < sizeof(STORAGE_DESCRIPTOR_HEADER)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    size = out_buffer_size;
  }
  // An empty reply, such as that of an existence query, must not touch out_buffer, which may then
  // be null.
  if (size) std::memcpy(out_buffer, reply.bytes.data(), size);
  if (bytes_returned) *bytes_returned = static_cast<DWORD>(size);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

BOOL DeviceIoControl(HANDLE device, DWORD io_control_code, LPVOID in_buffer, DWORD in_buffer_size, LPVOID out_buffer,
                     DWORD out_buffer_size, LPDWORD bytes_returned, LPOVERLAPPED overlapped) {
  // Cleared before anything can fail, so that every error path below reports zero bytes.
  if (bytes_returned) *bytes_returned = 0;
  const auto object = platform::LookupHandle(device);
  if (!object) return FALSE;
  const std::string input(static_cast<const char*>(in_buffer), in_buffer ? in_buffer_size : 0);
  std::string driver_reply;
  DWORD driver_error = ERROR_SUCCESS;
  // Driver devices are asked first. When Control takes the request, its error and bytes go through
  // the same size rules, and the access check below is not applied here.
  if (platform::driver_devices::Control(object, io_control_code, input, driver_error, driver_reply))
    return Deliver(Reply{driver_error, driver_reply}, io_control_code, out_buffer, out_buffer_size, bytes_returned);
  // Any other kind of object, an open file for instance, has no drive behind it and is refused.
  const auto target = std::dynamic_pointer_cast<DeviceObject>(object);
  if (!target) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  // The I/O manager checks the access bits encoded in the control code against the handle.
  const DWORD required = (io_control_code >> 14) & 3;
  if (((required & kRequiresRead) && !target->CanRead()) || ((required & kRequiresWrite) && !target->CanWrite())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return Deliver(Answer(*target, io_control_code, input), io_control_code, out_buffer, out_buffer_size, bytes_returned);
}
