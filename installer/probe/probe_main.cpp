// probe: prints what the installer's environment probes find on this machine (the system root
// named by PLATFORM_ROOT; without machine-description facts, the host's): graphics facts and
// the dxdiag cards, the display adapters, the OpenGL demo result, power, virtualisation, the
// environment description, process load, security software and the Wi-Fi name. "probe
// --no-programs" skips the probes that start programs or drivers (dxdiag, the VT driver).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/dxdiag_report.h"
#include "common/graphic_info_detector.h"
#include "common/machine_facts.h"
#include "common/multi_inst.h"
#include "common/opengl_demo.h"
#include "common/power_status.h"
#include "common/process_metrics.h"
#include "common/registry_helper.h"
#include "common/security_software.h"
#include "common/system_info.h"
#include "common/text_util.h"
#include "common/vt_detector.h"
#include "common/wifi_helper.h"

namespace {

void Line(const char* label, const std::string& value) { std::printf("  %-28s %s\n", label, value.c_str()); }
void Line(const char* label, const std::wstring& value) { Line(label, WideToUtf8(value)); }
void Line(const char* label, long long value) { Line(label, std::to_string(value)); }

void Graphics(bool programs) {
  std::puts("graphics");
  auto& detector = GraphicInfoDetector::GetInstance();
  detector.WaitForInfo();
  const GraphicFacts facts = detector.GetFacts();
  Line("opengl vendor", facts.opengl_vendor);
  Line("opengl renderer", facts.opengl_renderer);
  Line("opengl version", facts.opengl_version);
  Line("vendor class", facts.vendor_class);
  Line("driver version / date", facts.driver_version + " / " + facts.driver_date);
  Line("second card", facts.second_renderer);
  Line("card count", facts.card_count);
  Line("assistant", FindAssistantExe().empty() ? L"(not installed)" : FindAssistantExe());
  Line("opengl demo result", GetOpenglDemoResult());
  if (!programs) return;
  const auto cards = ReadDxdiagDisplayDevices();
  Line("dxdiag cards", static_cast<long long>(cards.size()));
  for (const auto& card : cards)
    Line("  card", card.name + " |" + card.manufacturer + " |" + card.driver_version + " |" + card.driver_date);
}

void Power() {
  std::puts("power");
  PowerStatus status;
  GetPowerStatus(status);
  Line("ac line status", status.ac_line_status);
  Line("has battery (laptop)", status.has_battery ? 1 : 0);
  Line("battery fraction", std::to_string(status.battery_fraction));
  Line("seconds left", std::to_string(status.seconds_left));
  Line("power saver", status.power_saver ? 1 : 0);
}

void Virtualisation(bool programs) {
  std::puts("virtualisation");
  Line("cpu supports vt", IsCpuVirtualizationSupported());
  Line("vt enabled", IsVirtualizationEnabled());
  Line("hyper-v active", IsHyperVActive());
  if (!programs) return;
  VtDetector detector;
  Line("driver probe (GET_VT)", detector.Query());
}

void System() {
  std::puts("system");
  for (const auto& [label, value] : system_info::Collect()) Line(WideToUtf8(label).c_str(), value);
  Line("own cpu usage %", process_metrics::GetCpuUsage(GetCurrentProcessId()));
  Line("own private memory KiB", static_cast<long long>(process_metrics::GetPrivateMemoryKb(GetCurrentProcess())));
}

void Network() {
  std::puts("security and network");
  // On a thread of its own, as the store runs it: the main thread is a single-threaded apartment
  // by now, where the query's multithreaded COM cannot start.
  std::vector<std::wstring> products;
  std::thread([&products] { products = security_software::QueryAntiVirusProducts(); }).join();
  Line("antivirus products", static_cast<long long>(products.size()));
  for (const auto& name : products) Line("  product", name);
  Line("security software sum", security_software::SumProductCodes(products));
  Line("wifi", WifiSsidParam());
}

}  // namespace

int main(int argc, char** argv) {
  const bool programs = argc == 1;
  if (argc > 2 || (argc == 2 && std::strcmp(argv[1], "--no-programs") != 0)) {
    std::fputs("usage: probe [--no-programs]   (--no-programs: without dxdiag and the VT driver probe)\n", stderr);
    return 2;
  }
  MultiInst::GetInstance().Init(L"Corvane");
  Graphics(programs);
  Power();
  Virtualisation(programs);
  System();
  Network();
  // The OpenGL demo check that the graphics facts started ends before the process does.
  StopOpenglDemo();
  return 0;
}
