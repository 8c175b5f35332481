/*
 * Asks a kernel driver for the virtualisation state and caches the answer. Query holds the lock
 * and lets Probe run once; Probe clears a leftover service, starts the driver, sends one request
 * and records the state. Each path out of Probe removes the service again.
 */
#include "common/probes/vt_detector.h"

#include <windows.h>

#include <string>

#include "common/process/account_helper.h"
#include "common/config/multi_inst.h"
#include "common/process/process_helper.h"
#include "common/probes/vt_state_store.h"

namespace {

constexpr wchar_t kServiceName[] = L"GET_VT";
constexpr DWORD kControlCode = 0x222000;
constexpr DWORD kRequestWord = 0x56540001;  // "VT" and version 1 of the driver's protocol
constexpr DWORD kAnswerOn = 0x2000;
constexpr DWORD kAnswerOff = 0x1000;
constexpr DWORD kIoPending = 997;
constexpr DWORD kServiceExists = 1073;
constexpr DWORD kServiceAlreadyRunning = 1056;

// Installs (or reopens) and starts the driver's service; false when it does not run.
bool StartDriverService(const std::wstring& driver_path) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  // Demand start keeps the driver from being loaded at boot should the service entry outlive this
  // run.
  SC_HANDLE service = CreateServiceW(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, driver_path.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  if (!service) {
    const DWORD error = GetLastError();
    if (error == kIoPending || error == kServiceExists) service = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
  }
  if (!service) {
    CloseServiceHandle(manager);
    return false;
  }
  // A service that already runs counts as started. Closing the handles does not stop it; Probe
  // removes it later.
  const bool started = StartServiceW(service, 0, nullptr) || GetLastError() == kServiceAlreadyRunning;
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return started;
}

}  // namespace

std::int32_t VtDetector::Query() {
  std::lock_guard lock(mutex_);
  // Only -2 lets the probe run. Storing -1 first means that Probe's early returns leave a cached
  // failure, which later calls return without another try.
  if (state_ != -2) return state_;
  state_ = -1;
  // The privilege is held only while the probe runs, and Probe's result is kept aside until it is
  // dropped again.
  SetProcessPrivilege(true, L"SeDebugPrivilege");
  const std::int32_t result = Probe();
  SetProcessPrivilege(false, L"SeDebugPrivilege");
  return result;
}

std::int32_t VtDetector::Probe() {
  const std::wstring driver =
      MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, true) + L"\\cpuinfo_signed.sys";
  DeleteVtProbeService();  // one left over by an earlier run
  if (!StartDriverService(driver)) {
    DeleteVtProbeService();  // never leave a kernel service behind
    return -1;
  }
  HANDLE device = CreateFileW(L"\\\\.\\InfoDriver", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    DeleteVtProbeService();
    return -1;
  }
  DWORD request = kRequestWord;
  // Zero matches neither answer, so a request that fails without writing one leaves the state at
  // -1.
  DWORD answer = 0;
  DWORD returned = 0;
  DeviceIoControl(device, kControlCode, &request, sizeof request, &answer, sizeof answer, &returned, nullptr);
  if (answer == kAnswerOn) state_ = 1;
  else if (answer == kAnswerOff) state_ = 0;
  // Reached only once the device was opened: an unexpected answer is recorded as -1, while the
  // earlier failures write nothing.
  param::SaveVtState(state_);
  DeleteVtProbeService();
  CloseHandle(device);
  return state_;
}
