// System facts on described machines: the operating-system text, WMI properties, display
// adapters, the performance setting, the environment description, and process load and memory.
#include <cstring>
#include <fstream>

#include "common/probes/process_metrics.h"
#include "common/config/registry_helper.h"
#include "common/probes/system_info.h"
#include "probe_test.h"

namespace {

// Compares the exact texts that the system probes build from a described machine and registry
// values. The single facts are tested first, then the list of label and value pairs that Collect
// assembles from them. Some checks need the host: without a WMI description the processor name is
// compared with /proc/cpuinfo, and load and memory are measured on the test process itself.
const std::wstring kVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

TEST_F(ProbeTest, OsDescriptionTable) {
  // Build 22631 is named Windows 11 and 21999 still Windows 10. Architecture 9 is x64, 0 is x86,
  // and 12 (ARM64) adds no bit width. DisplayVersion wins over ReleaseId, so the first case ends
  // in 23H2 and not 2009. An unlisted version such as 5.1 leaves its name empty, which gives two
  // blanks in a row.
  const struct {
    nlohmann::json windows;
    int architecture;
    const wchar_t* display_version;
    const wchar_t* release_id;
    const wchar_t* expected;
  } cases[] = {
      {{{"major", 10}, {"minor", 0}, {"build", 22631}}, 9, L"23H2", L"2009", L"Microsoft Windows 11 64位 23H2"},
      {{{"major", 10}, {"minor", 0}, {"build", 19045}}, 0, nullptr, L"2009", L"Microsoft Windows 10 32位 2009"},
      {{{"major", 10}, {"minor", 0}, {"build", 21999}}, 12, nullptr, nullptr, L"Microsoft Windows 10 "},
      {{{"major", 6}, {"minor", 3}, {"build", 9600}}, 9, nullptr, nullptr, L"Microsoft Windows 8.1 64位 "},
      {{{"major", 6}, {"minor", 1}, {"build", 7601}}, 9, nullptr, nullptr, L"Microsoft Windows 7 64位 "},
      {{{"major", 5}, {"minor", 1}, {"build", 2600}}, 0, nullptr, nullptr, L"Microsoft Windows  32位 "},
  };
  for (const auto& c : cases) {
    // Clears the values of the case before; a DisplayVersion left over from the first would hide
    // the second's ReleaseId.
    registry::DeleteTree(HKEY_LOCAL_MACHINE, kVersionKey);
    if (c.display_version) registry::WriteString(HKEY_LOCAL_MACHINE, kVersionKey, L"DisplayVersion", c.display_version);
    if (c.release_id) registry::WriteString(HKEY_LOCAL_MACHINE, kVersionKey, L"ReleaseId", c.release_id);
    Describe({{"windows", c.windows}, {"processor_architecture", c.architecture}});
    EXPECT_EQ(system_info::GetOsDescription(), c.expected);
  }
}

TEST_F(ProbeTest, WmiPropertiesOfDescribedAndHostClasses) {
  Describe({{"wmi",
             {{"ROOT\\CIMV2",
               {{"Win32_BaseBoard", {{{"Product", "B450M PRO4"}, {"Manufacturer", "ASRock"}}}},
                {"Win32_Processor", {{{"Name", 42}}}},
                {"Win32_VideoController", nlohmann::json::array()}}}}}});
  EXPECT_EQ(system_info::WmiQueryProperty(L"SELECT * FROM Win32_BaseBoard", L"Product"), L"B450M PRO4");
  // WQL ignores case in keywords, class names and property names.
  EXPECT_EQ(system_info::WmiQueryProperty(L"select Product from win32_baseboard", L"product"), L"B450M PRO4");
  EXPECT_EQ(system_info::WmiQueryProperty(L"SELECT * FROM Win32_Processor", L"Name"), std::nullopt);  // not a text
  EXPECT_EQ(system_info::WmiQueryProperty(L"SELECT * FROM Win32_VideoController", L"Name"), std::nullopt);  // no object
  EXPECT_EQ(system_info::WmiQueryProperty(L"SELECT * FROM Win32_NoSuchClass", L"Name"), std::nullopt);
  // A query that is not a SELECT gives no value, just like an unknown class.
  EXPECT_EQ(system_info::WmiQueryProperty(L"DROP Win32_BaseBoard", L"Product"), std::nullopt);

  // Without a description the class is answered from the host.
  Describe({{"wmi", nullptr}});
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model;
  while (std::getline(cpuinfo, line) && model.empty())
    if (line.rfind("model name", 0) == 0) model = line.substr(line.find(':') + 2);
  // Some hosts list no "model name" line; the comparison is then skipped.
  if (!model.empty()) {
    EXPECT_EQ(system_info::WmiQueryProperty(L"SELECT * FROM Win32_Processor", L"Name"), platform::Utf8ToWide(model));
  }
}

TEST_F(ProbeTest, GpuModelsWithDriverDates) {
  Describe({{"display_devices",
             {{{"name", "Intel(R) UHD Graphics 630"}, {"driver_date", "6/2/2023"}},
              {{"name", "Basic Display Adapter"}, {"has_driver", false}}}}});
  // Slashes in the date become dashes, an adapter without a driver keeps empty brackets, and the
  // line break stands between entries, not after the last.
  EXPECT_EQ(system_info::GetGpuModels(), L"Intel(R) UHD Graphics 630(6-2-2023)\nBasic Display Adapter()");
  Describe({{"display_devices", nlohmann::json::array()}});
  EXPECT_EQ(system_info::GetGpuModels(), L"");
}

TEST_F(ProbeTest, PerformanceModeLabels) {
  const std::wstring key = L"SOFTWARE\\Halvex\\Corvane\\Settings\\Common";
  // A missing value gives an empty text, not the label of mode 0.
  EXPECT_EQ(system_info::GetPerformanceModeText(), L"");
  const wchar_t* labels[] = {L"高", L"中", L"低", L"自定义", L""};
  // Modes 0 to 3 have labels; 4 is the first value past them and gives an empty text.
  for (std::uint64_t mode = 0; mode < 5; ++mode) {
    registry::WriteQword(HKEY_CURRENT_USER, key, L"PerformanceMode", mode);
    EXPECT_EQ(system_info::GetPerformanceModeText(), labels[mode]);
  }
  HKEY opened = nullptr;
  RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_WRITE, &opened);
  // As a QWORD, 1 would give the second label. Stored as a DWORD it is not accepted, so the
  // value's type matters as well as its number.
  const DWORD dword = 1;
  RegSetValueExW(opened, L"PerformanceMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof dword);
  RegCloseKey(opened);
  EXPECT_EQ(system_info::GetPerformanceModeText(), L"");
}

TEST_F(ProbeTest, EnvironmentDescription) {
  Describe({{"memory", {{"total_bytes", 17072495001ull}, {"available_bytes", 8053063680ull}}},  // 15.9 GiB, 7.5 GiB
            {"wmi", {{"ROOT\\CIMV2", {{"Win32_BaseBoard", {{{"Product", "B450M"}}}}}}}},
            {"display_devices", {{{"name", "GPU"}, {"driver_date", "1/2/2023"}}}}});
  const auto pairs = system_info::Collect();
  std::vector<std::wstring> labels;
  for (const auto& [label, value] : pairs) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::wstring>{L"操作系统", L"CPU型号", L"主板", L"内存", L"显卡型号", L"OpenGL版本",
                                               L"Kio版本", L"Kio路径", L"性能配置"}));
  EXPECT_EQ(pairs[2].second, L"B450M");
  // The two sizes round differently: 7.5 GiB available is cut to 7, while 15.9 GiB in total
  // becomes 16.
  EXPECT_EQ(pairs[3].second, L"7GB（可用）/ 16GB（总内存）");
  EXPECT_EQ(pairs[4].second, L"GPU(1-2-2023)");
  EXPECT_EQ(pairs[5].second, L"");
  EXPECT_EQ(pairs[6].second, L"1.0.0.0");
  EXPECT_EQ(pairs[7].second, ComponentFolder());
}

TEST_F(ProbeTest, CpuUsageOfProcesses) {
  EXPECT_EQ(process_metrics::GetCpuUsage(0), -1);
  EXPECT_EQ(process_metrics::GetCpuUsage(0x7FFFFFF0), -1);  // no such process: three misses
  const std::int32_t own = process_metrics::GetCpuUsage(GetCurrentProcessId());
  // -1 is the failure result, so the lower bound also proves that a measurement was made.
  EXPECT_GE(own, 0);
  EXPECT_LE(own, 100);
}

TEST_F(ProbeTest, PrivateMemoryGrowsWithCommittedPages) {
  const std::uint64_t before = process_metrics::GetPrivateMemoryKb(GetCurrentProcess());
  EXPECT_GT(before, 0u);
  std::vector<char> block(64u << 20);
  // Writing to the whole block makes its pages really backed by memory, not just reserved.
  std::memset(block.data(), 1, block.size());
  const std::uint64_t after = process_metrics::GetPrivateMemoryKb(GetCurrentProcess());
  // The figures are in KiB: the block adds 65536 and the check asks for 61440, leaving 4 MiB for
  // memory the process may give back in between.
  EXPECT_GE(after, before + (60u << 10));
}

}  // namespace
