// Drives, volumes and disks from the system root's drive table: the logical-drive calls, volume
// information and free space, and the storage requests of DeviceIoControl on device handles
// that CreateFileW opens for "\\.\X:" (a volume) and "\\.\PhysicalDriveN" (the disk whose
// drives carry disk_number N). Answers come from the drive description: bus, solid-state and
// TRIM facts, model and serial, file system, free bytes (the host's statvfs figures where the
// description gives none). A drive description may also carry "rotation_rate" (IDENTIFY word
// 217 of a hard disk, 7200 by default), "read_only" and "storage_queries_fail" (every storage
// request on its disk fails, as on a controller that answers none).
// Requests check the handle's access as the I/O manager does (IOCTL_ATA_PASS_THROUGH and the
// SMART requests need read/write or read access; the storage queries need none), and opening a
// device with read or write access needs an elevated process. Structures are laid out as
// Windows lays them out, since callers read them as bytes. Thread-safe.
#pragma once

#include "win32/base.h"
#include "win32/files.h"

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

inline constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
inline constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x00000002;
inline constexpr DWORD FILE_UNICODE_ON_DISK = 0x00000004;
inline constexpr DWORD FILE_PERSISTENT_ACLS = 0x00000008;
inline constexpr DWORD FILE_SUPPORTS_SPARSE_FILES = 0x00000040;
inline constexpr DWORD FILE_SUPPORTS_REPARSE_POINTS = 0x00000080;
inline constexpr DWORD FILE_NAMED_STREAMS = 0x00040000;
inline constexpr DWORD FILE_READ_ONLY_VOLUME = 0x00080000;


DWORD GetLogicalDrives();
DWORD GetLogicalDriveStringsW(DWORD buffer_length, LPWSTR buffer);
UINT GetDriveTypeW(LPCWSTR root_path);
BOOL GetVolumeInformationW(LPCWSTR root_path, LPWSTR volume_name, DWORD volume_name_size, LPDWORD serial_number,
                           LPDWORD maximum_component_length, LPDWORD file_system_flags, LPWSTR file_system_name,
                           DWORD file_system_name_size);
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER free_bytes_available, PULARGE_INTEGER total_bytes,
                         PULARGE_INTEGER total_free_bytes);

BOOL DeviceIoControl(HANDLE device, DWORD io_control_code, LPVOID in_buffer, DWORD in_buffer_size, LPVOID out_buffer,
                     DWORD out_buffer_size, LPDWORD bytes_returned, LPOVERLAPPED overlapped);

// Device types and control codes.
using DEVICE_TYPE = DWORD;
inline constexpr DEVICE_TYPE FILE_DEVICE_CD_ROM = 0x02;
inline constexpr DEVICE_TYPE FILE_DEVICE_DISK = 0x07;

inline constexpr DWORD IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002D1080;
inline constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400;
inline constexpr DWORD IOCTL_ATA_PASS_THROUGH = 0x0004D02C;
inline constexpr DWORD SMART_GET_VERSION = 0x00074080;
inline constexpr DWORD SMART_RCV_DRIVE_DATA = 0x0007C088;

struct STORAGE_DEVICE_NUMBER {
  DEVICE_TYPE DeviceType;
  DWORD DeviceNumber;
  DWORD PartitionNumber;
};

enum STORAGE_PROPERTY_ID {
  StorageDeviceProperty = 0,
  StorageAdapterProperty = 1,
  StorageDeviceIdProperty = 2,
  StorageDeviceUniqueIdProperty = 3,
  StorageDeviceWriteCacheProperty = 4,
  StorageMiniportProperty = 5,
  StorageAccessAlignmentProperty = 6,
  StorageDeviceSeekPenaltyProperty = 7,
  StorageDeviceTrimProperty = 8,
};

enum STORAGE_QUERY_TYPE { PropertyStandardQuery = 0, PropertyExistsQuery = 1, PropertyMaskQuery = 2 };

struct STORAGE_PROPERTY_QUERY {
  STORAGE_PROPERTY_ID PropertyId;
  STORAGE_QUERY_TYPE QueryType;
  BYTE AdditionalParameters[1];
};

struct STORAGE_DESCRIPTOR_HEADER {
  DWORD Version;
  DWORD Size;
};

enum STORAGE_BUS_TYPE {
  BusTypeUnknown = 0,
  BusTypeScsi = 1,
  BusTypeAtapi = 2,
  BusTypeAta = 3,
  BusType1394 = 4,
  BusTypeSsa = 5,
  BusTypeFibre = 6,
  BusTypeUsb = 7,
  BusTypeRAID = 8,
  BusTypeiScsi = 9,
  BusTypeSas = 10,
  BusTypeSata = 11,
  BusTypeSd = 12,
  BusTypeMmc = 13,
  BusTypeVirtual = 14,
  BusTypeFileBackedVirtual = 15,
  BusTypeSpaces = 16,
  BusTypeNvme = 17,
  BusTypeSCM = 18,
  BusTypeUfs = 19,
};

struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BOOLEAN RemovableMedia;
  BOOLEAN CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  STORAGE_BUS_TYPE BusType;
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
};

struct DEVICE_SEEK_PENALTY_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BOOLEAN IncursSeekPenalty;
};

struct DEVICE_TRIM_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BOOLEAN TrimEnabled;
};

inline constexpr USHORT ATA_FLAGS_DRDY_REQUIRED = 0x01;
inline constexpr USHORT ATA_FLAGS_DATA_IN = 0x02;
inline constexpr USHORT ATA_FLAGS_DATA_OUT = 0x04;

struct ATA_PASS_THROUGH_EX {
  USHORT Length;
  USHORT AtaFlags;
  BYTE PathId;
  BYTE TargetId;
  BYTE Lun;
  BYTE ReservedAsUchar;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  ULONG ReservedAsUlong;
  ULONG_PTR DataBufferOffset;
  BYTE PreviousTaskFile[8];
  BYTE CurrentTaskFile[8];  // [6] is the command register on input, the status register on output
};

// ATA commands.
inline constexpr BYTE ID_CMD = 0xEC;  // IDENTIFY DEVICE

#pragma pack(push, 1)
struct GETVERSIONINPARAMS {
  BYTE bVersion;
  BYTE bRevision;
  BYTE bReserved;
  BYTE bIDEDeviceMap;
  DWORD fCapabilities;
  DWORD dwReserved[4];
};

struct IDEREGS {
  BYTE bFeaturesReg;
  BYTE bSectorCountReg;
  BYTE bSectorNumberReg;
  BYTE bCylLowReg;
  BYTE bCylHighReg;
  BYTE bDriveHeadReg;
  BYTE bCommandReg;
  BYTE bReserved;
};

struct SENDCMDINPARAMS {
  DWORD cBufferSize;
  IDEREGS irDriveRegs;
  BYTE bDriveNumber;
  BYTE bReserved[3];
  DWORD dwReserved[4];
  BYTE bBuffer[1];
};

struct DRIVERSTATUS {
  BYTE bDriverError;
  BYTE bIDEError;
  BYTE bReserved[2];
  DWORD dwReserved[2];
};

struct SENDCMDOUTPARAMS {
  DWORD cBufferSize;
  DRIVERSTATUS DriverStatus;
  BYTE bBuffer[1];
};
#pragma pack(pop)

inline constexpr DWORD CAP_ATA_ID_CMD = 1;
inline constexpr DWORD CAP_SMART_CMD = 4;
inline constexpr DWORD IDENTIFY_BUFFER_SIZE = 512;

static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);
static_assert(sizeof(DEVICE_TRIM_DESCRIPTOR) == 12 && sizeof(DEVICE_SEEK_PENALTY_DESCRIPTOR) == 12);
static_assert(sizeof(ATA_PASS_THROUGH_EX) == 48);
static_assert(sizeof(GETVERSIONINPARAMS) == 24 && sizeof(SENDCMDINPARAMS) == 33 && sizeof(SENDCMDOUTPARAMS) == 17);
