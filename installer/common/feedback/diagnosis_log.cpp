/*
 * Gathers facts about the machine, the product and its processes as text lines and writes them to
 * diagnosis.log in the pack folder. WriteDiagnosisLog drives it all: it fills one list in memory,
 * the helpers turning process names into finished lines, and touches the disk only at the end.
 * SystemCpuUsage keeps its previous sample between calls, so its figure depends on when it was
 * last asked.
 */
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/feedback/diagnosis.h"
#include "common/file_helper.h"
#include "common/graphic_info_detector.h"
#include "common/machine_facts.h"
#include "common/multi_inst.h"
#include "common/process_helper.h"
#include "common/process_metrics.h"
#include "common/scoped_handle.h"
#include "common/system_info.h"
#include "common/text_util.h"
#include "report/telvar_client.h"

namespace diagnosis {
namespace {

constexpr const char* kEndOfLine = "\r\n";
// Matched with its exact case, anywhere in the image path.
constexpr std::string_view kChatAppPathMark = "Corvane";
constexpr DWORD kImagePathBytes = 260;

// Joins the two 32-bit halves into one count of 100 ns steps: high 1 and low 5 give 4294967301.
std::uint64_t Ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// "<name> cpu:<C> private memory:<M>".
std::string ProcessLine(const std::string& name, std::int32_t cpu, std::uint64_t private_kb) {
  return name + " cpu:" + std::to_string(cpu) + " private memory:" + std::to_string(private_kb);
}

// The line of the first process with this name (cpu -1 and memory 0 when none runs); the memory
// is that of every process with the name.
std::string ProductProcessLine(const std::wstring& exe_name) {
  // The CPU figure comes from one process id, while the loop below adds up the memory of every
  // process with the name.
  const std::int32_t cpu = process_metrics::GetCpuUsage(FindProcessId(exe_name));
  std::uint64_t private_kb = 0;
  for (HANDLE process : OpenProcessesByName(exe_name)) {
    const ScopedHandle owned(process);
    private_kb += process_metrics::GetPrivateMemoryKb(process);
  }
  return ProcessLine(WideToAnsi(exe_name), cpu, private_kb);
}

// One line for every process of this name whose image lies in a product folder.
std::vector<std::string> ChatAppLines(const std::wstring& exe_name) {
  std::vector<std::string> lines;
  for (HANDLE process : OpenProcessesByName(exe_name)) {
    // Takes the handle over before the checks, so that both `continue` paths release it too.
    const ScopedHandle owned(process);
    char image[kImagePathBytes] = {};
    // A process whose path cannot be read, for instance because it has just ended, gets no line.
    if (K32GetModuleFileNameExA(process, nullptr, image, kImagePathBytes) == 0) continue;
    if (std::string_view(image).find(kChatAppPathMark) == std::string_view::npos) continue;
    lines.push_back(ProcessLine(WideToAnsi(exe_name), process_metrics::GetCpuUsage(GetProcessId(process)),
                                process_metrics::GetPrivateMemoryKb(process)));
  }
  return lines;
}

// Whole percent of all processors' busy time since the previous sample (since system start for
// the first), -1 when the times cannot be read (the previous sample then stays).
std::int32_t SystemCpuUsage() {
  // One pair of previous values serves all callers in the process, so the mutex guards reading and
  // replacing them as one step.
  static std::mutex mutex;
  static std::uint64_t previous_total = 0;
  static std::uint64_t previous_idle = 0;
  FILETIME idle{}, kernel{}, user{};
  if (!GetSystemTimes(&idle, &kernel, &user)) return -1;
  std::lock_guard lock(mutex);
  // Windows counts idle time as part of kernel time, so kernel plus user is already the whole
  // time; adding idle would count it twice.
  const std::uint64_t total = Ticks(kernel) + Ticks(user);
  const std::uint64_t total_delta = total - previous_total;
  const std::uint64_t idle_delta = Ticks(idle) - previous_idle;
  // With 1000 steps passed and 750 of them idle the ratio is 0.75 and the result 25. The test for
  // 0 avoids a division by zero when no time has passed.
  const float ratio = total_delta == 0 ? 0.0f : static_cast<float>(idle_delta) / static_cast<float>(total_delta);
  previous_total = total;
  previous_idle = Ticks(idle);
  return static_cast<std::int32_t>((1.0f - ratio) * 100.0f);
}

}  // namespace

std::vector<std::string> DisplayAdapterNames() {
  // A card with several outputs is listed once for each; the set keeps each name once and sorts
  // the result.
  std::set<std::string> names;
  DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  for (DWORD index = 0; EnumDisplayDevicesW(nullptr, index, &device, EDD_GET_DEVICE_INTERFACE_NAME); ++index) {
    names.insert(WideToUtf8(device.DeviceString));
    // The call needs `cb` set on every pass, and clearing the rest keeps the last device's text
    // out of the next one.
    device = DISPLAY_DEVICEW{};
    device.cb = sizeof device;
  }
  return {names.begin(), names.end()};
}

void WriteDiagnosisLog(const PackFolder& folder) {
  std::vector<std::string> lines;
  CpuVendor vendor = CpuVendor::kUnknown;
  std::string brand;
  GetCpuInfo(vendor, brand);
  lines.push_back("CPU: " + brand);
  lines.push_back("windows version: " + GetOsVersionString());
  lines.push_back("GPU: ");
  for (const auto& name : DisplayAdapterNames()) lines.push_back(WideToAnsi(Utf8ToWide(name)));
  const MultiInst& product = MultiInst::GetInstance();
  lines.push_back("MainVersion: " + WideToUtf8(product.GetMainVersion()));
  lines.push_back("CorvaneVersion: " + WideToUtf8(product.GetComponentVersion(ComponentType::kStore)));
  lines.push_back("ImageVersion: " + WideToUtf8(product.GetComponentVersion(ComponentType::kImage)));
  lines.push_back("VeskVersion: " + WideToUtf8(product.GetComponentVersion(ComponentType::kEngine)));
  lines.push_back("GUID: " + TelvarClient::TelvarDeviceId());
  lines.push_back("ChannelId: " + std::to_string(static_cast<std::uint32_t>(product.GetChannelId())));
  lines.push_back("env detect desc: ");
  // Can run the assistant on this thread and blocks until that has ended, so do not call this
  // function where a quick return is needed.
  GraphicInfoDetector::GetInstance().WaitForInfo();
  for (const auto& [label, value] : system_info::Collect()) lines.push_back(WideToAnsi(label) + ": " + WideToAnsi(value));
  // These names give one line each even when nothing runs; the names in the next loop give a line
  // only for each matching process.
  for (const wchar_t* name : {L"VeskHeadless.exe", L"Corvane.exe", L"CorvaneStore.exe"})
    lines.push_back(ProductProcessLine(name));
  for (const wchar_t* name : {L"DuskoAppEx.exe", L"DuskoAppHost.exe"})
    for (auto& line : ChatAppLines(name)) lines.push_back(std::move(line));
  lines.push_back("system cpu usage:" + std::to_string(SystemCpuUsage()));

  std::string text;
  for (const auto& line : lines) text += line + kEndOfLine;
  // Gathering the facts takes a while: the folder is checked after it.
  if (!folder.Writable()) return;
  const ScopedHandle file(CreateFileW(JoinPath(folder.path(), L"diagnosis.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
  // The caller is not told of a failure; the pack then simply goes on without this log.
  if (!file.valid()) return;
  DWORD written = 0;
  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace diagnosis
