// The per-event parameter getters: the state of the machine and the product at each event.
#include <windows.h>
#include <intrin.h>

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <utility>

#include "common/probes/graphic_info_detector.h"
#include "common/probes/machine_facts.h"
#include "common/config/multi_inst.h"
#include "common/identity/nurel_helper.h"
#include "common/config/registry_helper.h"
#include "common/events/report_params.h"
#include "common/probes/security_software.h"
#include "common/base/text_util.h"
#include "common/probes/wifi_helper.h"

namespace param {
namespace {

// How long a reporting thread waits for the identifier library.
constexpr DWORD kIdentifierWaitMs = 500;
// The default that stands for a missing "HyperVState" or "VtState".
constexpr std::int64_t kNoState = -2;

using Getter = TelvarClient::Getter;

// A getter that throws gives the empty value: one failing fact never stops an event.
void Add(Getters& getters, const char* key, Getter getter) {
  // The lambda owns the getter by move, so it stays valid after registration returns.
  getters[key] = [getter = std::move(getter)]() -> std::string {
    try {
      return getter();
    } catch (...) {
      return {};
    }
  };
}

const MultiInst& Env() { return MultiInst::GetInstance(); }
std::wstring ProductKey() { return Env().GetRegistryKey(ComponentType::kOther); }
std::wstring ClientKey() { return Env().GetRegistryKey(ComponentType::kStore); }

std::string Version(ComponentType type) { return WideToUtf8(Env().GetComponentVersion(type)); }

// The fallback makes a round trip through the unsigned registry value: -1 goes in as
// 0xFFFFFFFFFFFFFFFF, comes back unchanged when the value is missing, and is cast back to print as
// "-1".
std::string SignedNumber(HKEY hive, const std::wstring& key, const wchar_t* name, std::int64_t fallback) {
  return std::to_string(static_cast<std::int64_t>(registry::ReadQword(hive, key, name, static_cast<std::uint64_t>(fallback))));
}

// "HyperVState" and "VtState": empty when absent.
std::string StateText(const wchar_t* name) {
  // A stored -2 could not be told from a missing value, so neither state may ever use it. Other
  // negative numbers survive the cast and are printed with their sign.
  const auto value = static_cast<std::int64_t>(
      registry::ReadQword(HKEY_LOCAL_MACHINE, ProductKey(), name, static_cast<std::uint64_t>(kNoState)));
  return value == kNoState ? std::string() : std::to_string(value);
}

std::string ClientType() {
  // -1 becomes the empty value here, unlike in the registry getters below, which send their
  // fallback as a number.
  const std::int32_t type = MultiInst::GetClientType();
  return type == -1 ? std::string() : std::to_string(type);
}

std::string Dpi() {
  // A stored CurrentDpi wins and is sent exactly as written, without being brought to the
  // two-decimal form used below.
  const std::wstring stored = registry::ReadString(HKEY_CURRENT_USER, ClientKey(), L"CurrentDpi", L"");
  if (!stored.empty()) return WideToUtf8(stored);
  float scale = 0;
  if (HDC screen = GetDC(nullptr)) {
    // 96 dots per inch is the Windows baseline of 100 %, so 144 gives "1.50". When no screen
    // context can be had, scale stays 0 and the result is "0.00".
    scale = static_cast<float>(GetDeviceCaps(screen, LOGPIXELSX)) / 96.0f;
    ReleaseDC(nullptr, screen);
  }
  return fmt::format("{:.2f}", scale);
}

std::string ScreenInch() {
  HDC screen = GetDC(nullptr);
  if (!screen) return "-1";
  const double width = GetDeviceCaps(screen, HORZSIZE);
  const double height = GetDeviceCaps(screen, VERTSIZE);
  ReleaseDC(nullptr, screen);
  // HORZSIZE and VERTSIZE are in millimetres, so the diagonal is divided by 25.4 to get inches:
  // 344 by 194 mm has a diagonal of about 394.9 mm and gives "15.5".
  return fmt::format("{:.1f}", std::sqrt(width * width + height * height) / 25.4);
}

std::string Resolution() {
  return std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" + std::to_string(GetSystemMetrics(SM_CYSCREEN));
}

std::string AvailableMemory() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the structure's size is set before the call.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return "DEFAULT_VALUE";
  // Shifting by 20 turns bytes into whole MiB, rounded down: 8589934592 bytes give "8192MB".
  return std::to_string(status.ullAvailPhys >> 20) + "MB";
}

// AVX 1, AVX2 10, AES 100, MOVBE 1000.
std::uint32_t SpecialInstructions() {
  int leaf1[4] = {};
  __cpuid(leaf1, 1);
  int leaf7[4] = {};
  // Leaf 7 has subleaves, so the subleaf has to be given explicitly; AVX2 is reported in subleaf
  // 0.
  __cpuidex(leaf7, 7, 0);
  const auto ecx = static_cast<std::uint32_t>(leaf1[2]);
  const auto ebx7 = static_cast<std::uint32_t>(leaf7[1]);
  // Each feature fills its own decimal place, so the sum reads like a row of flags: AVX, AVX2 and
  // AES without MOVBE give 111, and AVX with AES alone gives 101.
  return ((ecx >> 28) & 1) + ((ebx7 >> 5) & 1) * 10 + ((ecx >> 25) & 1) * 100 + ((ecx >> 22) & 1) * 1000;
}

// A copy of the graphics detector's facts, taken under its lock.
GraphicFacts Graphics() { return GraphicInfoDetector::GetInstance().GetFacts(); }

// Each getter takes its own copy of the facts, so when the warm-up thread refreshes them in the
// middle of an event, that event may mix older and newer values.
void AddGraphicsGetters(Getters& getters) {
  Add(getters, "graphics_type", [] { return Graphics().opengl_renderer; });
  Add(getters, "graphics_vendor", [] { return Graphics().vendor_class; });
  Add(getters, "opengl_version", [] { return Graphics().opengl_version; });
  Add(getters, "graphics_driver_version", [] { return Graphics().driver_version; });
  Add(getters, "graphics_driver_publish_date", [] { return Graphics().driver_date; });
  Add(getters, "graphics_card_count", [] { return std::to_string(Graphics().card_count); });
  Add(getters, "second_graphics_type", [] { return Graphics().second_renderer; });
  Add(getters, "second_graphics_vendor", [] { return Graphics().second_vendor; });
  Add(getters, "second_graphics_driver_version", [] { return Graphics().second_driver_version; });
  Add(getters, "second_graphics_driver_publish_date", [] { return Graphics().second_driver_date; });
}

// The Nurel identifier, kept once the library delivered it; asked again at every event until then.
std::string Nurel36() {
  // The mutex and the text are allocated once and never destroyed, so a reporting thread that is
  // still running during process exit can use them.
  static auto* mutex = new std::mutex;
  static auto* cached = new std::string;
  {
    std::lock_guard lock(*mutex);
    if (!cached->empty()) return *cached;
  }
  // Asked without holding the mutex, so one thread's wait of up to 500 ms does not hold up the
  // others. Several threads may therefore ask at the same time.
  std::string identifier = nurel_helper::GetNurel36Within(kIdentifierWaitMs);
  std::lock_guard lock(*mutex);
  // The first identifier to arrive is kept, and a thread that finishes later returns that one
  // instead of its own. An empty answer changes nothing, so the next event asks again.
  if (cached->empty()) *cached = std::move(identifier);
  return *cached;
}

}  // namespace

// Only stores the getters: no version, registry value or screen size is read here, so registration
// is cheap and each value is as fresh as its event.
void InitVolatileParams(Getters& getters) {
  Add(getters, "main_version", [] { return WideToUtf8(Env().GetMainVersion()); });
  Add(getters, "vesk_version", [] { return Version(ComponentType::kEngine); });
  Add(getters, "applet_version", [] { return Version(ComponentType::kTesraRuntime); });
  Add(getters, "corvane_version", [] { return Version(ComponentType::kStore); });
  Add(getters, "image_version", [] { return Version(ComponentType::kImage); });
  Add(getters, "client_type", ClientType);
  Add(getters, "hyperv_enable", [] { return StateText(L"HyperVState"); });
  Add(getters, "vt_enable", [] { return StateText(L"VtState"); });
  // Printed as unsigned, so an id of -1 would appear as 4294967295.
  Add(getters, "media_channel", [] { return std::to_string(static_cast<std::uint32_t>(Env().GetChannelId())); });
  Add(getters, "dpi", Dpi);
  Add(getters, "screen_inch", ScreenInch);
  Add(getters, "resolution", Resolution);
  Add(getters, "imei", [] { return std::string(); });
  Add(getters, "login_openid", [] { return std::string(); });
  Add(getters, "login_type", [] { return std::string(); });
  Add(getters, "region", [] { return std::string("CN"); });
  Add(getters, "memory_avail_phys", AvailableMemory);
  AddGraphicsGetters(getters);
  Add(getters, "vdi_disc_type", [] { return std::to_string(GetVdiImageDiscType()); });
  Add(getters, "vdi_disk_bus_type", [] {
    // Detected at the first event and kept for the life of the process. The initialisation of a
    // local static is thread-safe, and if detection throws, Add sends the empty value and the next
    // event tries again. The disc type above is asked for at every event instead.
    static const std::uint32_t bus = DetectImageDiskBusType();
    return std::to_string(bus);
  });
  Add(getters, "cpu_special_instruction", [] {
    static const std::uint32_t features = SpecialInstructions();
    return std::to_string(features);
  });
  Add(getters, "security_software_type", [] { return std::to_string(security_software::GetSecuritySoftwareType()); });
  InitNurelVeldGuid(getters);
  // The fallbacks differ: a missing tray mode gives "-1" and can be told from a stored 0, while a
  // missing boot count or engine type reads the same as 0.
  Add(getters, "is_system_tray_mode", [] { return SignedNumber(HKEY_CURRENT_USER, ClientKey(), L"is_system_tray_mode", -1); });
  Add(getters, "image_boot_count", [] { return SignedNumber(HKEY_CURRENT_USER, Env().GetEnvKey(), L"ImageBootCount", 0); });
  Add(getters, "virtual_engine_type", [] { return SignedNumber(HKEY_CURRENT_USER, ClientKey(), L"VirtualEngineType", 0); });
  Add(getters, "wifi", WifiSsidParam);
}

void InitNurelVeldGuid(Getters& getters) {
  Add(getters, "n36", Nurel36);
  Add(getters, "guid", GetGuidParam);
  Add(getters, "veld40", [] { return std::string(); });
  Add(getters, "veld32", [] { return std::string(); });
}

std::string GetGuidParam() { return TelvarClient::TelvarDeviceId(); }

}  // namespace param
