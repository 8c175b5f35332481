// dxdiag.exe: "dxdiag /t <file>" writes the text report the way Windows' tool lays it out, as
// far as this machine has facts: the system section, the "Display Devices" section with one
// block per adapter (platform::DisplayDevices) and an empty "Sound Devices" section. The
// machine description can stand in for the tool: "dxdiag": {"exit_code": 1} ends it with that
// code and no report; "dxdiag": {"report": "<text>", "padding_bytes": N} writes that text
// (followed by N filler bytes) as the report.
#include <cstdio>
#include <fstream>
#include <string>

#include "win32/display_devices.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

std::string Heading(const std::string& title) {
  const std::string rule(title.size(), '-');
  return rule + "\r\n" + title + "\r\n" + rule + "\r\n";
}

std::string Line(const std::string& label, const std::string& value) {
  const std::string padded = label.size() < 20 ? std::string(20 - label.size(), ' ') + label : label;
  return padded + ": " + value + "\r\n";
}

std::string Report() {
  const auto& root = platform::SystemRoot::Get();
  std::string text = Heading("System Information");
  text += Line("Machine name", platform::WideToUtf8(root.ComputerName()));
  text += Line("DirectX Version", "DirectX 12");
  text += "\r\n" + Heading("Display Devices");
  for (const auto& device : platform::DisplayDevices()) {
    text += Line("Card name", device.name);
    text += Line("Manufacturer", device.manufacturer);
    text += Line("Chip type", device.chip_type);
    if (device.has_driver) {
      text += Line("Driver Version", device.driver_version);
      text += Line("Driver Date/Size", (device.driver_date.empty() ? "Unknown" : device.driver_date + " 12:00:00 AM") +
                                           ", 0 bytes");
    }
    text += "\r\n";
  }
  text += Heading("Sound Devices");
  text += "\r\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "/t" && std::string(argv[1]) != "/T")) {
    std::fputs("usage: dxdiag /t FILE   (writes the text report to FILE)\n", stderr);
    return 1;
  }
  const auto described = platform::SystemRoot::Get().Machine().value("dxdiag", nlohmann::json::object());
  if (described.contains("exit_code")) return described.value("exit_code", 1);
  const auto path = platform::HostPath(platform::Utf8ToWide(argv[2]));
  if (!path) {
    std::fprintf(stderr, "dxdiag: %s: the machine has no such drive\n", argv[2]);
    return 2;
  }
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  if (described.contains("report")) {
    out << described.value("report", "");
    const auto padding = described.value("padding_bytes", std::size_t{0});
    const std::string filler(1024, 'x');
    for (std::size_t written = 0; written < padding; written += filler.size()) out << filler << '\n';
  } else {
    out << Report();
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "dxdiag: cannot write the report to %s\n", argv[2]);
    return 5;
  }
  return 0;
}
