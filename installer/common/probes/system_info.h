// Texts that describe the machine in the diagnosis log: the operating system, WMI properties,
// the display adapters with their driver dates, the user's performance setting, and the
// labelled environment description that gathers them with the memory, the OpenGL version and
// the product's version and folder. Every value is read at the call. WmiQueryProperty leaves
// the calling thread in a single-threaded COM apartment, so call it only on threads that do not
// use the multithreaded one. Texts are UTF-16.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct GpuAdapterInfo {
  std::wstring description;
  std::wstring driver_date;
};

namespace system_info {

// "Microsoft Windows 10 64位 22H2" and the like.
std::wstring GetOsDescription();
// The first result object's property of a WQL query on ROOT\CIMV2, when it is a text.
std::optional<std::wstring> WmiQueryProperty(const std::wstring& query, const std::wstring& property);
std::vector<GpuAdapterInfo> EnumDisplayAdapters();
std::wstring FormatGpuEntry(const GpuAdapterInfo& adapter);
// The adapters' entries joined by line feeds.
std::wstring GetGpuModels();
// "高", "中", "低" or "自定义" for the stored mode 0 to 3; empty otherwise.
std::wstring GetPerformanceModeText();
// The nine (label, value) pairs of the environment description, in order.
std::vector<std::pair<std::wstring, std::wstring>> Collect();

}  // namespace system_info
