// The virtualisation probe's kernel driver: its device answers whether VT-x/AMD-V is on.
#include <cstring>

#include "win32/driver_devices.h"
#include "win32/journal.h"
#include "win32/sysinfo.h"
#include "win32/system_root.h"

namespace platform::driver_devices {
namespace {

constexpr DWORD kOn = 0x2000;
constexpr DWORD kOff = 0x1000;

class VtDevice final : public HandleObject {};

// An "answer" in the machine description wins and is passed on unchanged, whatever number it
// holds; otherwise the processor's firmware virtualisation flag picks kOn or kOff.
DWORD Answer() {
  const auto machine = SystemRoot::Get().Machine();
  const auto described = machine.find("vt_driver");
  if (described != machine.end() && described->is_object() && described->contains("answer"))
    return described->value("answer", DWORD{0});
  return IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED) ? kOn : kOff;
}

}  // namespace

// The comparison is exact, so the name must arrive upper-cased. With `handled` false the nullptr
// only means the name belongs to another device; a stopped driver is still handled, but gives
// INVALID_HANDLE_VALUE.
HANDLE Open(std::wstring_view upper_name, DWORD, bool& handled) {
  handled = upper_name == L"INFODRIVER";
  if (!handled) return nullptr;
  if (!services::DriverRunning(L"cpuinfo_signed.sys")) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::make_shared<VtDevice>());
}

bool Control(const std::shared_ptr<HandleObject>& object, DWORD code, const std::string& input, DWORD& error,
             std::string& output) {
  if (!std::dynamic_pointer_cast<VtDevice>(object)) return false;
  DWORD request = 0;
  // Input of another size leaves the request at 0 for the journal and is refused by the size check
  // below.
  if (input.size() == sizeof request) std::memcpy(&request, input.data(), sizeof request);
  journal::Record("driver_io", {{"device", "\\\\.\\InfoDriver"}, {"code", code}, {"request", request}});
  output.clear();
  if (code != kVtControlCode) {
    error = ERROR_INVALID_FUNCTION;
  } else if (input.size() != sizeof request || request != kVtRequestWord) {
    error = ERROR_INVALID_PARAMETER;
  } else {
    const DWORD answer = Answer();
    output.assign(reinterpret_cast<const char*>(&answer), sizeof answer);
    error = ERROR_SUCCESS;
  }
  // True says the object was this device, even for a refused request: the outcome is in `error`,
  // and `output` stays empty on failure.
  return true;
}

}  // namespace platform::driver_devices
