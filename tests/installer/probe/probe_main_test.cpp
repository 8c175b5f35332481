// The probe program on a described machine: what it prints holds the description's graphics,
// power, virtualisation, environment, security-software and Wi-Fi facts.
#include <fstream>
#include <map>
#include <sstream>

#include "common/probes/machine_facts.h"
#include "common/config/registry_helper.h"
#include "fixtures/child_process.h"
#include "probe_test.h"

namespace {

// The probe's "label value" lines by label (in the order printed); section titles are left out.
std::multimap<std::string, std::string> Facts(const std::string& output) {
  std::multimap<std::string, std::string> facts;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // A fact line is two spaces, a 28-byte label field, one separator byte and then the value from
    // byte 31. A line of exactly 31 bytes is kept as a fact with an empty value, which the checks
    // for "" rely on. Positions are bytes, so a label such as 操作系统 takes up 12 of the 28 in UTF-8.
    if (line.rfind("  ", 0) != 0 || line.size() < 31) continue;
    std::string label = line.substr(2, 28);
    // For a label field of blanks alone, find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // the whole label is erased instead of the call throwing.
    label.erase(label.find_last_not_of(' ') + 1);
    label.erase(0, label.find_first_not_of(' '));
    // A multimap keeps entries with equal labels in the order they were added, so repeated "card"
    // and "product" lines can be compared in print order. The value is not trimmed, which is why
    // the expected cards begin with a space.
    facts.emplace(label, line.substr(31));
  }
  return facts;
}

class ProbeToolTest : public ProbeTest {
 protected:
  static std::string RunProbe(const std::vector<std::string>& options) {
    std::vector<std::string> argv{Built("installer/probe").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    const fixtures::ToolRun run = fixtures::RunTool(argv);
    // A failed exit code is recorded with the probe's output and the test goes on, since the
    // ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
  }
  static std::string One(const std::multimap<std::string, std::string>& facts, const std::string& label) {
    // The count check tells a fact printed with an empty value from one not printed at all: both
    // return "", but the absent one fails here. A label printed twice fails too.
    EXPECT_EQ(facts.count(label), 1u) << label;
    const auto found = facts.find(label);
    return found == facts.end() ? "" : found->second;
  }
};

TEST_F(ProbeToolTest, PrintsTheDescribedMachine) {
  Place(Built("testbed/peers/graphics/CorvaneAssistant.exe"), ComponentFolder(), L"CorvaneAssistant.exe");
  // The file holds just the word "driver"; what the driver answers is set by vt_driver in the
  // description below.
  std::ofstream(*platform::HostPath(ComponentFolder() + L"\\cpuinfo_signed.sys")) << "driver";
  // Some entries are there to test a choice. The first Wi-Fi interface has a state but no ssid, so
  // the expected name must come from the second, and the Intel adapter has no chip_type yet must
  // still be listed.
  Describe({{"assistant",
             {{"exit_code", 1000},
              {"stamp", true},
              {"opengl", {{"vendor", "NVIDIA Corporation"}, {"renderer", "NVIDIA GeForce RTX 3060/PCIe/SSE2"},
                          {"version", "4.6.0 NVIDIA 536.23"}, {"major", 4}, {"minor", 6}}}}},
            {"display_devices",
             {{{"name", "NVIDIA GeForce RTX 3060"}, {"manufacturer", "NVIDIA"}, {"chip_type", "GA106"},
               {"driver_version", "31.0.15.3623"}, {"driver_date", "5/1/2023"}},
              {{"name", "Intel(R) UHD Graphics 630"}, {"manufacturer", "Intel Corporation"},
               {"driver_version", "31.0.101.2111"}, {"driver_date", "6/2/2023"}}}},
            {"power",
             {{"ac_line_status", 0}, {"battery_flag", 1}, {"battery_life_percent", 57}, {"system_status_flag", 1},
              {"battery_life_time", 5400}, {"battery_full_life_time", 9000}}},
            {"processor_features", nlohmann::json::array({21})},
            {"vt_driver", {{"answer", 0x2000}}},
            {"windows", {{"major", 10}, {"minor", 0}, {"build", 22631}}},
            {"processor_architecture", 9},
            {"wmi",
             {{"ROOT\\CIMV2",
               {{"Win32_Processor", {{{"Name", "Halvex Core 9 7900"}}}},
                {"Win32_BaseBoard", {{{"Product", "B650M AORUS"}, {"Manufacturer", "Brenvik"}}}}}},
              {"ROOT\\SecurityCenter2", {{"AntiVirusProduct", {{{"displayName", "Pavrin"}}, {{"displayName", "火绒"}}}}}}}},
            {"wlan", {{"interfaces", {{{"state", 4}}, {{"ssid", "Halvex 家"}}}}}}});
  registry::WriteString(HKEY_CURRENT_USER, L"SOFTWARE\\Halvex\\Corvane", L"Version", L"3.2.1.0");
  // Windows 11 still reports version 10.0, so the expected name depends on build 22631, while this
  // value supplies the "23H2" at its end.
  registry::WriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"DisplayVersion", L"23H2");

  const std::string output = RunProbe({});
  const auto facts = Facts(output);
  // Graphics: the assistant's OpenGL answer and the dxdiag report of the described adapters.
  EXPECT_EQ(One(facts, "opengl vendor"), "NVIDIA Corporation") << output;
  EXPECT_EQ(One(facts, "opengl renderer"), "NVIDIA GeForce RTX 3060/PCIe/SSE2");
  EXPECT_EQ(One(facts, "vendor class"), "NVIDIA");
  EXPECT_EQ(One(facts, "dxdiag cards"), "2");
  std::vector<std::string> cards;
  // The range is walked in print order, so the comparison also fixes the order of the adapters as
  // described. The expected dates carry a midnight time that the description does not give.
  for (auto [it, end] = facts.equal_range("card"); it != end; ++it) cards.push_back(it->second);
  EXPECT_EQ(cards,
            (std::vector<std::string>{" NVIDIA GeForce RTX 3060 | NVIDIA | 31.0.15.3623 | 5/1/2023 12:00:00 AM",
                                      " Intel(R) UHD Graphics 630 | Intel Corporation | 31.0.101.2111 | 6/2/2023 12:00:00 AM"}));
  // Power: on battery, 57 %, an hour and a half left, the power saver on.
  EXPECT_EQ(One(facts, "ac line status"), "0");
  EXPECT_EQ(One(facts, "has battery (laptop)"), "1");
  // std::to_string writes six decimals, so the probe has to print "0.570000" here and
  // "5400.000000" for the seconds.
  EXPECT_EQ(One(facts, "battery fraction"), std::to_string(0.57));
  EXPECT_EQ(One(facts, "seconds left"), std::to_string(5400.0));
  EXPECT_EQ(One(facts, "power saver"), "1");
  // Virtualisation: the firmware flag as the processor reports it, and the driver's answer.
  const int supported = IsCpuVirtualizationSupported();
  // The expected values are worked out in the test's own process, so these checks hold the probe
  // to the same functions and not to a fixed answer. Hyper-V counts as enabled only when the call
  // returns exactly 1; any other result falls back to the supported flag.
  const int enabled = IsHyperVActive() == 1 ? 1 : supported;
  EXPECT_EQ(One(facts, "cpu supports vt"), std::to_string(supported));
  EXPECT_EQ(One(facts, "vt enabled"), std::to_string(enabled));
  EXPECT_EQ(One(facts, "driver probe (GET_VT)"), "1");
  // The environment description.
  EXPECT_EQ(One(facts, "操作系统"), "Microsoft Windows 11 64位 23H2") << output;
  EXPECT_EQ(One(facts, "CPU型号"), "Halvex Core 9 7900");
  EXPECT_EQ(One(facts, "主板"), "B650M AORUS");
  EXPECT_EQ(One(facts, "Kio版本"), "3.2.1.0");
  EXPECT_EQ(One(facts, "OpenGL版本"), "4.6.0 NVIDIA 536.23");
  // Security software and the Wi-Fi name of the connected adapter.
  EXPECT_EQ(One(facts, "antivirus products"), "2");
  std::vector<std::string> products;
  for (auto [it, end] = facts.equal_range("product"); it != end; ++it) products.push_back(it->second);
  EXPECT_EQ(products, (std::vector<std::string>{"Pavrin", "火绒"}));
  EXPECT_EQ(One(facts, "security software sum"), "10001");
  EXPECT_EQ(One(facts, "wifi"), "Halvex 家");
}

// Without programs neither dxdiag nor the driver runs; a machine with nothing described prints
// empty facts, not stale ones.
TEST_F(ProbeToolTest, NoProgramsStartsNothing) {
  // The three entries stand for different kinds of absence: a Wi-Fi service that is not there, a
  // power query that fails and an empty adapter list.
  Describe({{"wlan", {{"service", false}}}, {"power", {{"fail", true}}}, {"display_devices", nlohmann::json::array()}});
  // With the driver file in place, a missing file cannot be the reason that no service starts; the
  // option has to be.
  std::ofstream(*platform::HostPath(ComponentFolder() + L"\\cpuinfo_signed.sys")) << "driver";
  const std::string output = RunProbe({"--no-programs"});
  const auto facts = Facts(output);
  // These two labels must be missing altogether, whereas the facts checked through One below must
  // still be printed once, even when empty.
  EXPECT_EQ(facts.count("dxdiag cards"), 0u) << output;
  EXPECT_EQ(facts.count("driver probe (GET_VT)"), 0u);
  EXPECT_TRUE(Journal("service_started").empty());
  // This test places no CorvaneAssistant.exe, so the OpenGL vendor has no source and is printed
  // empty.
  EXPECT_EQ(One(facts, "assistant"), "(not installed)");
  EXPECT_EQ(One(facts, "opengl vendor"), "");
  // A failed power query has to read as no battery.
  EXPECT_EQ(One(facts, "has battery (laptop)"), "0");
  EXPECT_EQ(One(facts, "wifi"), "");
}

}  // namespace
