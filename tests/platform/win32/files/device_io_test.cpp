/*
 * Sends storage control codes to volumes and disks, and checks the answers against the machine
 * described in drive_table.h. The fixture installs that description before each test; helpers then
 * open a device, issue one request and reduce the reply to a value, or to nullopt on failure.
 * Other tests read the raw descriptors and buffers, because callers depend on their exact sizes
 * and offsets.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drive_table.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

// Owns a device handle.
class Device final {
 public:
  // The members are initialised in the order they are declared, handle_ before error_, so
  // GetLastError runs right after CreateFileW. Swapping the declarations would read a stale error.
  // The value has meaning only when ok() is false.
  Device(const wchar_t* path, DWORD access)
      : handle_(CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)),
        error_(GetLastError()) {}
  ~Device() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  // A copy would close the same handle twice.
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  HANDLE get() const { return handle_; }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  DWORD error() const { return error_; }

 private:
  HANDLE handle_;
  DWORD error_;
};

// A failed open needs no check of its own: DeviceIoControl then fails on the invalid handle and
// the result is nullopt. A short reply counts as failure too.
std::optional<STORAGE_DEVICE_NUMBER> DeviceNumber(const wchar_t* volume) {
  Device device(volume, GENERIC_READ | GENERIC_WRITE);
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  if (!DeviceIoControl(device.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr) ||
      returned != sizeof number)
    return std::nullopt;
  return number;
}

// The BOOLEAN of a seek-penalty or TRIM descriptor, nullopt when the query fails.
std::optional<bool> Flag(const wchar_t* disk, STORAGE_PROPERTY_ID property) {
  Device device(disk, 0);
  STORAGE_PROPERTY_QUERY query{property, PropertyStandardQuery, {0}};
  // The seek-penalty descriptor has the same layout, a version, a size and one BOOLEAN padded to
  // 12 bytes, so this struct can receive either answer.
  DEVICE_TRIM_DESCRIPTOR descriptor{};
  DWORD returned = 0;
  if (!DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor, sizeof descriptor,
                       &returned, nullptr) ||
      returned != 12)
    return std::nullopt;
  return descriptor.TrimEnabled != 0;
}

// IDENTIFY word 217 through ATA pass-through, nullopt when the request fails.
std::optional<int> RotationRate(const wchar_t* disk, DWORD access, DWORD* error = nullptr) {
  // The request and the reply share one buffer: 48 bytes of header, then 512 bytes of IDENTIFY
  // data, 560 in all.
  Device device(disk, access);
  std::vector<unsigned char> buffer(560, 0);
  ATA_PASS_THROUGH_EX header{};
  header.Length = sizeof header;
  header.AtaFlags = ATA_FLAGS_DATA_IN;
  header.DataTransferLength = 512;
  header.TimeOutValue = 5;
  // Counted from the start of the buffer, so the data follows the header directly.
  header.DataBufferOffset = sizeof header;
  // Element 6 of the task file is the command register.
  header.CurrentTaskFile[6] = ID_CMD;
  std::memcpy(buffer.data(), &header, sizeof header);
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(device.get(), IOCTL_ATA_PASS_THROUGH, buffer.data(), 560, buffer.data(), 560, &returned, nullptr);
  // Taken here, before the destructor of device calls CloseHandle and may change the last error.
  if (error) *error = ok ? ERROR_SUCCESS : GetLastError();
  if (!ok || returned != 560) return std::nullopt;
  // Words are little-endian. Word 217 starts at byte 48 + 434 = 482, so 5400, or 0x1518, is stored
  // as 0x18 and then 0x15.
  return buffer[48 + 2 * 217] | (buffer[48 + 2 * 217 + 1] << 8);
}

class DeviceIoTest : public fixtures::RootTest {
 protected:
  void SetUp() override { platform::SystemRoot::Get().PatchMachine({{"drives", files_tests::DescribedDrives()}}); }
};

TEST_F(DeviceIoTest, VolumesNameTheirDiskAndPartition) {
  // F and G are both on disk 3 and get partitions 1 and 2 in the order they are described. The
  // paths also vary the prefix and the letter case.
  const struct {
    const wchar_t* volume;
    DWORD disk;
    DWORD partition;
  } cases[] = {{L"\\\\.\\C:", 0, 1}, {L"\\\\.\\D:", 1, 1}, {L"\\\\?\\F:", 3, 1}, {L"\\\\.\\g:", 3, 2}};
  for (const auto& c : cases) {
    const auto number = DeviceNumber(c.volume);
    ASSERT_TRUE(number);
    EXPECT_EQ(number->DeviceType, FILE_DEVICE_DISK);
    EXPECT_EQ(number->DeviceNumber, c.disk);
    EXPECT_EQ(number->PartitionNumber, c.partition);
  }
  EXPECT_FALSE(Device(L"\\\\.\\Q:", GENERIC_READ).ok());
  EXPECT_FALSE(Device(L"\\\\.\\PhysicalDrive9", 0).ok());
  EXPECT_EQ(Device(L"\\\\.\\Scsi0:", GENERIC_READ).error(), ERROR_FILE_NOT_FOUND);
  // No data access is asked for, yet the control codes still reach the device. Four bytes are too
  // few for the 12-byte reply.
  Device small(L"\\\\.\\C:", 0);
  BYTE four[4];
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(small.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, four, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // An unsupported code is reported as such, even though the output buffer is also small.
  EXPECT_FALSE(DeviceIoControl(small.get(), 0x002D1FFC, nullptr, 0, four, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

TEST_F(DeviceIoTest, DisksAnswerSolidStateQueriesFromTheirDescription) {
  // The two properties are opposites: the SSD has TRIM and no seek penalty, the hard disk the
  // reverse.
  EXPECT_EQ(Flag(L"\\\\?\\PhysicalDrive0", StorageDeviceTrimProperty), true);
  EXPECT_EQ(Flag(L"\\\\?\\PhysicalDrive0", StorageDeviceSeekPenaltyProperty), false);
  EXPECT_EQ(Flag(L"\\\\?\\PhysicalDrive1", StorageDeviceTrimProperty), false);
  EXPECT_EQ(Flag(L"\\\\?\\PhysicalDrive1", StorageDeviceSeekPenaltyProperty), true);
  EXPECT_EQ(Flag(L"\\\\?\\PhysicalDrive2", StorageDeviceTrimProperty), std::nullopt);  // a USB bridge
  // This disk is described as failing its storage queries, which has to give nullopt and not
  // false.
  EXPECT_EQ(Flag(L"\\\\?\\PhysicalDrive4", StorageDeviceSeekPenaltyProperty), std::nullopt);

  // In ATA a rate of 1 means a device that does not rotate, not one turn per minute.
  EXPECT_EQ(RotationRate(L"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE), 1);
  EXPECT_EQ(RotationRate(L"\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE), 5400);
  EXPECT_EQ(RotationRate(L"\\\\.\\PhysicalDrive3", GENERIC_READ | GENERIC_WRITE), std::nullopt);  // NVMe speaks no ATA
  EXPECT_EQ(RotationRate(L"\\\\.\\PhysicalDrive4", GENERIC_READ | GENERIC_WRITE), std::nullopt);
  DWORD error = 0;
  EXPECT_EQ(RotationRate(L"\\\\.\\PhysicalDrive1", 0, &error), std::nullopt);  // pass-through needs read/write access
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

TEST_F(DeviceIoTest, DeviceDescriptorCarriesBusModelAndSerial) {
  // The bus alone does not decide removability: E and K are both on USB, but only K is described
  // as removable.
  const struct {
    const wchar_t* path;
    STORAGE_BUS_TYPE bus;
    bool removable;
  } cases[] = {{L"\\\\?\\C:", BusTypeSata, false}, {L"\\\\?\\E:", BusTypeUsb, false},
               {L"\\\\?\\K:", BusTypeUsb, true},   {L"\\\\?\\PhysicalDrive3", BusTypeNvme, false}};
  for (const auto& c : cases) {
    Device device(c.path, GENERIC_READ);
    STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
    std::vector<unsigned char> buffer(552, 0);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(), 552,
                                &returned, nullptr));
    const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer.data());
    EXPECT_EQ(descriptor->BusType, c.bus);
    EXPECT_EQ(descriptor->RemovableMedia != 0, c.removable);
    // Equal sizes show that the whole descriptor, strings included, fitted into the buffer.
    EXPECT_EQ(returned, descriptor->Size);
  }
  Device disk(L"\\\\.\\PhysicalDrive1", 0);
  STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
  std::vector<unsigned char> buffer(2048, 0);
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(disk.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(), 2048, &returned, nullptr));
  const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer.data());
  // The offsets count from the start of the descriptor and lead to null-terminated strings.
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + descriptor->ProductIdOffset), "Spinning Disk");
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + descriptor->SerialNumberOffset), "HD0001");
  // A buffer that holds only the header gets the header, telling the size needed.
  STORAGE_DESCRIPTOR_HEADER header{};
  ASSERT_TRUE(DeviceIoControl(disk.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header, sizeof header, &returned, nullptr));
  EXPECT_EQ(returned, sizeof header);
  EXPECT_EQ(header.Size, descriptor->Size);
}

TEST_F(DeviceIoTest, SmartIdentifyGivesAtaStrings) {
  Device disk(L"\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE);
  GETVERSIONINPARAMS version{};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(disk.get(), SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &returned, nullptr));
  EXPECT_NE(version.bIDEDeviceMap, 0);
  // Room for the 33-byte request structure and 512 bytes of data. The command sits at offset 10,
  // after the four-byte buffer size and six other registers.
  std::vector<unsigned char> buffer(545, 0);
  buffer[10] = ID_CMD;  // command register of the SENDCMDINPARAMS
  ASSERT_TRUE(DeviceIoControl(disk.get(), SMART_RCV_DRIVE_DATA, buffer.data(), 33, buffer.data(), 545, &returned, nullptr));
  // A 16-byte output header and the 512 bytes of IDENTIFY data.
  EXPECT_EQ(returned, 528u);
  const unsigned char* identify = buffer.data() + 16;
  std::string model;
  // ATA strings hold the first character of each pair in the high byte. In word 27 the "S" is at
  // byte 55 and the "p" at byte 54, so the odd byte is appended first.
  for (int word = 27; word <= 46; ++word) {
    model += static_cast<char>(identify[2 * word + 1]);
    model += static_cast<char>(identify[2 * word]);
  }
  // The field is 40 characters long, so only the start is compared.
  EXPECT_EQ(model.substr(0, 13), "Spinning Disk");
  unsigned sum = 0;
  // The last byte is chosen so that all 512 add up to a multiple of 256.
  for (int i = 0; i < 512; ++i) sum += identify[i];
  EXPECT_EQ(sum % 256, 0u);  // integrity word checks out
}

TEST_F(DeviceIoTest, OpeningDevicesForDataNeedsElevation) {
  platform::SystemRoot::Get().PatchMachine({{"elevated", false}});
  EXPECT_EQ(Device(L"\\\\.\\C:", GENERIC_READ | GENERIC_WRITE).error(), ERROR_ACCESS_DENIED);
  // Opening with no data access is enough for queries and stays allowed without elevation.
  EXPECT_TRUE(Device(L"\\\\.\\PhysicalDrive0", 0).ok());
}

}  // namespace
