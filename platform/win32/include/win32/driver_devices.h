// Devices of kernel drivers that the stand-in machine knows, reached through "\\.\<name>" while
// the driver's service runs. One driver exists: "cpuinfo_signed.sys" with the device
// "\\.\InfoDriver", which answers the control code 0x222000 with one 32-bit word (request
// kVtRequestWord): 0x2000 when virtualisation is on, 0x1000 when off; the machine description's
// "vt_driver": {"answer": N} overrides the answer, else it follows the firmware flag
// (IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED)). Every call is recorded in the
// journal as "driver_io". Platform-internal (the files area opens and controls through it).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "win32/base.h"

namespace platform::driver_devices {

inline constexpr DWORD kVtControlCode = 0x222000;
inline constexpr DWORD kVtRequestWord = 0x56540001;

// Opens the device named `upper_name` (upper case, without "\\.\"). `handled` is false when no
// driver here has a device of that name; ERROR_FILE_NOT_FOUND while its driver is not running.
HANDLE Open(std::wstring_view upper_name, DWORD desired_access, bool& handled);

// Answers a control code when `object` is a driver device; false when it is not one.
bool Control(const std::shared_ptr<HandleObject>& object, DWORD code, const std::string& input, DWORD& error,
             std::string& output);

}  // namespace platform::driver_devices

namespace platform::services {

// Whether a service whose binary has this file name (without regard to case) is running.
bool DriverRunning(std::wstring_view binary_file_name);

}  // namespace platform::services
