// The display adapters as Windows' diagnostic tool reports them: runs "dxdiag /t" into a file
// in the product's temporary folder, reads the "Display Devices" section back and returns one
// DxdiagCard per adapter, in report order. The graphics facts match these against the OpenGL
// vendor. Blocks the calling thread while dxdiag runs (at most kSystemProgramTimeoutMs); never
// call it on a UI thread. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct DxdiagCard {
  std::string name;
  std::string manufacturer;
  std::string driver_version;
  std::string driver_date;
};

// A report larger than this is not read (a real one is some hundred KiB).
inline constexpr unsigned long long kMaxDxdiagReportBytes = 8ull << 20;

// The cards of the report; empty when dxdiag fails, runs too long or its report is missing,
// too large or holds no complete card.
std::vector<DxdiagCard> ReadDxdiagDisplayDevices();

// Parses a report's bytes (each byte one character, as a text stream in the default locale
// reads it).
std::vector<DxdiagCard> ParseDxdiagDisplayDevices(std::string_view report);

// The running executable's file name with every ".exe" replaced by "_" ("CorvaneInstaller_").
std::wstring ModuleNameToFilePrefix();
