// The stand-in machine's display adapters, shared by SetupAPI and the system's dxdiag.exe. The
// machine description lists them:
//   "display_devices": [{"name": "NVIDIA GeForce RTX 3060", "manufacturer": "NVIDIA",
//                        "chip_type": "GA106", "driver_version": "31.0.15.3623",
//                        "driver_date": "6/2/2023", "has_driver": true}, ...]
// otherwise they are the host's PCI display-class devices under /sys/bus/pci/devices, named
// from the PCI id database (/usr/share/misc/pci.ids) and described by their kernel driver (its
// module version, else the kernel release; the kernel's build date). Stateless; any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct DisplayDevice {
  std::string name;
  std::string manufacturer;
  std::string chip_type;
  std::string driver_version;
  std::string driver_date;  // "M/D/YYYY", empty when unknown
  bool has_driver = true;   // the device has a driver key in the registry
};

std::vector<DisplayDevice> DisplayDevices();

}  // namespace platform
