/*
 * Gathers machine facts into one event and runs that work on a single background thread. The
 * thread object is shared under a mutex, so starting and joining may come from different threads.
 */
#include "boot/env_status.h"

#include <windows.h>

#include <mutex>
#include <thread>

#include "common/probes/machine_facts.h"
#include "common/config/multi_inst.h"
#include "common/reporting/reporter.h"

namespace {

std::mutex g_thread_mutex;
std::thread g_thread;

std::string Flag(bool set) { return set ? "1" : "0"; }

}  // namespace

void ReportEnvStatus(const std::string& source) {
  corvane_report::Reporter::GetInstance().Report(
      "env_status", {{"source", source},
                     {"hyperv_state", std::to_string(IsHyperVActive())},
                     {"vt_state", Flag(IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED))},
                     {"vt_support", std::to_string(IsCpuVirtualizationSupported())},
                     {"ept_state", Flag(IsProcessorFeaturePresent(PF_SECOND_LEVEL_ADDRESS_TRANSLATION))},
                     {"base_board_vendor", BoardManufacturer()},
                     {"exit_code", GetMsSdkDownRet()}});
}

void ReportEnvStatusThread() { ReportEnvStatus("CorvaneInstaller.exe"); }

void StartEnvStatusThread() {
  std::lock_guard lock(g_thread_mutex);
  if (!g_thread.joinable()) g_thread = std::thread(ReportEnvStatusThread);
}

void JoinEnvStatusThread() {
  // The thread is moved out under the lock and joined outside it, so other callers do not block
  // while the report runs. A second joiner finds an empty object and returns at once.
  std::thread thread;
  {
    std::lock_guard lock(g_thread_mutex);
    thread = std::move(g_thread);
  }
  if (thread.joinable()) thread.join();
}
