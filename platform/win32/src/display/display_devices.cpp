/*
 * Lists the display adapters, either from the machine description or, when that has no
 * "display_devices" array, from the host's PCI devices in sysfs. The host scan picks display
 * controllers by class code, turns their vendor and device ids into names through libpci, and
 * takes driver facts from the bound driver's module and the kernel. Nothing is cached between
 * calls: each one reads the description again, and a host scan loads its own id database.
 */
#include "win32/display_devices.h"

#include <setjmp.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

extern "C" {
#include <pci/pci.h>
}

#include "win32/system_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that is missing or cannot be read gives an empty string, which callers treat as an
// unknown value.
std::string FirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

// "0x10de" → "10de".
std::string HexId(const fs::path& path) {
  std::string text = FirstLine(path);
  if (text.rfind("0x", 0) == 0) text.erase(0, 2);
  return text;
}

struct PciNames {
  std::string vendor;
  std::string device;
};

// libpci reports a broken id database through its error hook, which must not return (its own
// ends the process): the hook jumps back to the load instead.
thread_local sigjmp_buf* pci_error_exit = nullptr;

// The jump skips the rest of the failed libpci call, so it is valid just while Loaded() is on the
// stack with its buffer set.
[[noreturn]] void PciError(char*, ...) { siglongjmp(*pci_error_exit, 1); }
void PciQuiet(char*, ...) {}

// The PCI id database through libpci: the local file only (no udev hwdb, no network, no cache
// in the user's home), loaded at the first look of a scan.
class PciIds {
 public:
  // pci_init is not called: looking up names needs the access structure and its settings, not a
  // scan of the bus.
  PciIds() : access_(pci_alloc()) {
    access_->error = PciError;
    access_->warning = PciQuiet;
    access_->debug = PciQuiet;
    access_->id_lookup_mode = 0;
  }
  ~PciIds() { pci_cleanup(access_); }
  // The object owns the libpci handle; a copy would clean it up twice.
  PciIds(const PciIds&) = delete;
  PciIds& operator=(const PciIds&) = delete;

  // Vendor and device names; empty when the database or the entry is missing.
  PciNames Look(const std::string& vendor_id, const std::string& device_id) {
    PciNames names;
    const auto vendor = ParseId(vendor_id), device = ParseId(device_id);
    if (!Loaded() || !vendor) return names;
    names.vendor = Lookup(PCI_LOOKUP_VENDOR, *vendor, 0);
    if (device) names.device = Lookup(PCI_LOOKUP_DEVICE, *vendor, *device);
    return names;
  }

 private:
  // Takes one to four hex digits and nothing else: "10de" gives 0x10DE, while "" and "10dex" give
  // nothing. from_chars does not accept a "0x" prefix, which is why HexId strips it first.
  static std::optional<int> ParseId(const std::string& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.size() > 4) return std::nullopt;
    return static_cast<int>(value);
  }
  bool Loaded() {
    if (!tried_) {
      // Set before the load, so a database that fails is not tried again for each device.
      tried_ = true;
      sigjmp_buf exit;
      pci_error_exit = &exit;
      // Reached a second time with a non-zero value when PciError jumps here; loaded_ then keeps
      // its initial false and the names stay empty.
      if (sigsetjmp(exit, 0) == 0) loaded_ = pci_load_name_list(access_) != 0;
      // The buffer is a local of this block, so the pointer to it must not outlive the block.
      pci_error_exit = nullptr;
    }
    return loaded_;
  }
  std::string Lookup(int what, int vendor, int device) {
    char buffer[1024];
    // Without PCI_LOOKUP_NO_NUMBERS an unknown id would come back as a number in text form; with
    // it the result is null, and so an empty name.
    const char* name = pci_lookup_name(access_, buffer, sizeof buffer,
                                       what | PCI_LOOKUP_NO_NUMBERS | PCI_LOOKUP_NO_HWDB, vendor, device);
    return name ? name : "";
  }

  pci_access* access_;
  bool tried_ = false;
  bool loaded_ = false;
};

// The names Windows' drivers give the big graphics vendors.
std::string Manufacturer(const std::string& vendor_id, const std::string& database_name) {
  if (vendor_id == "10de") return "NVIDIA";
  if (vendor_id == "1002") return "Advanced Micro Devices, Inc.";
  if (vendor_id == "8086") return "Intel Corporation";
  if (vendor_id == "1414") return "Microsoft";
  if (vendor_id == "5143") return "Qualcomm";
  return database_name.empty() ? "Unknown" : database_name;
}

std::string CardName(const std::string& vendor_id, const PciNames& names, const std::string& device_id) {
  std::string model = names.device;
  if (const auto open = model.find('['), close = model.rfind(']'); open != std::string::npos && close > open)
    model = model.substr(open + 1, close - open - 1);  // "GA106 [GeForce RTX 3060]" → the marketing name
  // Without a database name the ids stand in, as in "Display Adapter (1234:5678)"; the vendor
  // prefix below is still added.
  if (model.empty()) model = "Display Adapter (" + vendor_id + ":" + device_id + ")";
  if (vendor_id == "10de") return "NVIDIA " + model;
  if (vendor_id == "1002") return "AMD " + model;
  if (vendor_id == "8086") return "Intel(R) " + model;
  return (names.vendor.empty() ? std::string() : names.vendor + " ") + model;
}

// The kernel's build date from its version text ("... (2024-02-01)") as "M/D/YYYY".
std::string KernelDate() {
  utsname name{};
  if (uname(&name) != 0) return "";
  const std::string_view version = name.version;
  constexpr std::string_view kShape = "dddd-dd-dd";
  const auto fits = [&](std::size_t at) {
    for (std::size_t i = 0; i < kShape.size(); ++i) {
      const char c = version[at + i];
      if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[i]) return false;
    }
    return true;
  };
  // The bound keeps all ten characters of the shape inside the text, so fits() never reads past
  // its end; a shorter text skips the loop.
  for (std::size_t at = 0; at + kShape.size() <= version.size(); ++at) {
    if (!fits(at)) continue;
    const auto number = [&](std::size_t from, std::size_t length) {
      // Going through an integer drops the leading zero: "2024-02-01" gives "2/1/2024".
      return std::to_string(std::stoi(std::string(version.substr(at + from, length))));
    };
    return number(5, 2) + "/" + number(8, 2) + "/" + std::string(version.substr(at, 4));
  }
  return "";
}

std::vector<DisplayDevice> HostDevices() {
  std::vector<DisplayDevice> devices;
  std::error_code ec;
  std::vector<fs::path> functions;
  // When the directory cannot be opened, ec is set and the loop runs zero times, so a host without
  // PCI yields an empty list.
  for (const auto& entry : fs::directory_iterator("/sys/bus/pci/devices", ec)) functions.push_back(entry.path());
  // Directory order is unspecified; sorting by address keeps an adapter's index the same from one
  // call to the next, and callers number outputs and driver keys by it.
  std::sort(functions.begin(), functions.end());
  PciIds ids;
  for (const auto& function : functions) {
    // The file holds text such as "0x030000", whose first two digits after the prefix are the base
    // class.
    if (HexId(function / "class").rfind("03", 0) != 0) continue;  // display controllers only
    const std::string vendor_id = HexId(function / "vendor"), device_id = HexId(function / "device");
    const PciNames names = ids.Look(vendor_id, device_id);
    DisplayDevice device;
    device.name = CardName(vendor_id, names, device_id);
    device.manufacturer = Manufacturer(vendor_id, names.vendor);
    // The chip is the part before the bracket: "GA106 [GeForce RTX 3060]" gives "GA106", and a
    // name without a bracket is kept whole.
    device.chip_type = names.device.empty() ? device_id : names.device.substr(0, names.device.find(" ["));
    // The link exists while a driver is bound, and its target's last element is the driver's name.
    // ec is cleared on success, so an error from an earlier device does not carry over.
    const fs::path driver = fs::read_symlink(function / "driver", ec);
    device.has_driver = !ec;
    if (device.has_driver) {
      const std::string module = driver.filename().string();
      device.driver_version = FirstLine("/sys/module/" + module + "/version");
      utsname host{};
      // Modules without a version file of their own take the kernel release.
      if (device.driver_version.empty() && uname(&host) == 0) device.driver_version = host.release;
      device.driver_date = KernelDate();
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace

std::vector<DisplayDevice> DisplayDevices() {
  const json machine = SystemRoot::Get().Machine();
  const auto described = machine.find("display_devices");
  // An array in the description replaces the host scan altogether, so an empty one means a machine
  // without adapters.
  if (described == machine.end() || !described->is_array()) return HostDevices();
  std::vector<DisplayDevice> devices;
  for (const auto& item : *described) {
    if (!item.is_object()) continue;
    DisplayDevice device;
    device.name = item.value("name", "");
    device.manufacturer = item.value("manufacturer", "");
    device.chip_type = item.value("chip_type", "");
    device.driver_version = item.value("driver_version", "");
    device.driver_date = item.value("driver_date", "");
    // Absent texts become empty, but an adapter counts as having a driver unless the description
    // says otherwise.
    device.has_driver = item.value("has_driver", true);
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace platform
