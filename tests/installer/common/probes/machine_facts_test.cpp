// Machine facts over a described machine and a scripted CPUID, and the output of commands run
// as real child processes.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "common/process/command_output.h"
#include "common/probes/cpu_usage_sampler.h"
#include "common/probes/machine_facts.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

using nlohmann::json;
using Registers = std::array<int, 4>;

// Checks the machine probes against replaced inputs and the command capture against real child
// processes. CPUID tests install a lookup table as the process-wide CPUID source, and teardown
// removes it; other facts come from patches to the machine description, applied before the probe
// is called. The capture tests start the host shell through its Windows path. The time-limit test
// moves a manual platform clock from a second thread, so the limit passes without a real wait.
int Text(const char* four) {
  int value = 0;
  // Copying the bytes keeps their memory order, so on a little-endian machine "Genu" becomes
  // 0x756E6547, as CPUID returns it. Four bytes are read whatever they hold, so NUL bytes inside
  // the text are kept.
  std::memcpy(&value, four, 4);
  return value;
}

class MachineFactsTest : public fixtures::RootTest {
 protected:
  void TearDown() override { platform::sysinfo::SetCpuidSource(nullptr); }

  void ScriptCpuid(std::map<int, Registers> leaves) {
    // The map is captured by value, so a test may change its own copy afterwards; the change
    // counts only after scripting again. The subleaf is ignored, and an unlisted leaf answers four
    // zeros.
    platform::sysinfo::SetCpuidSource([leaves](int leaf, int) {
      const auto it = leaves.find(leaf);
      return it == leaves.end() ? Registers{} : it->second;
    });
  }

  static std::map<int, Registers> Intel(bool vmx, bool hypervisor) {
    // Registers stand in the order EAX, EBX, ECX, EDX, while leaf 0 spells the vendor through EBX,
    // EDX, ECX; hence "ntel" comes before "ineI". In leaf 1, ECX bit 5 is VMX and bit 31 says a
    // hypervisor is present.
    return {{0, {1, Text("Genu"), Text("ntel"), Text("ineI")}},
            {1, {0, 0, (vmx ? 1 << 5 : 0) | (hypervisor ? static_cast<int>(1u << 31) : 0), 0}}};
  }
};

TEST_F(MachineFactsTest, VirtualisationFromCpuid) {
  ScriptCpuid(Intel(true, false));
  EXPECT_EQ(ComputeCpuVirtualizationSupported(), 1);
  EXPECT_EQ(ComputeHyperVActive(), 0);

  auto hyperv = Intel(false, true);
  hyperv[0x40000000] = {0x40000006, Text("Micr"), Text("osof"), Text("t Hv")};
  hyperv[0x40000001] = {0x31237648, 0, 0, 0};
  hyperv[0x40000003] = {0, 0x800, 0, 0};
  ScriptCpuid(hyperv);
  EXPECT_EQ(ComputeHyperVActive(), 1);
  // Only the vendor leaf changes here. The other hypervisor leaves keep their Hyper-V values, so
  // the vendor text alone must turn the answer to 0.
  hyperv[0x40000000] = {0x40000006, Text("KVMK"), Text("VMKV"), Text("M\0\0\0")};
  ScriptCpuid(hyperv);
  EXPECT_EQ(ComputeHyperVActive(), 0);

  ScriptCpuid({{0, {1, Text("Cent"), Text("auls"), Text("aurH")}}});
  EXPECT_EQ(ComputeCpuVirtualizationSupported(), -1);
  std::string brand;
  CpuVendor vendor = CpuVendor::kUnknown;
  GetCpuInfo(vendor, brand);
  EXPECT_EQ(vendor, CpuVendor::kOther);
}

TEST_F(MachineFactsTest, DescribedMachine) {
  platform::SystemRoot::Get().PatchMachine({{"windows", {{"major", 10}, {"minor", 0}, {"build", 19045}}},
                                            {"memory", {{"installed_kib", false}, {"total_bytes", 16965120819ull}}},
                                            {"processor_architecture", 12},
                                            {"locale", "zh-CN"}});
  EXPECT_EQ(GetOsVersionString(), "10.0.19045");
  EXPECT_FALSE(IsWindows7());
  EXPECT_EQ(GetCpuArchitectureName(), "ARM64");
  // With the installed size unavailable, the total is used: 16965120819 bytes are about 15.8 GiB,
  // reported as 16 and not cut to 15.
  EXPECT_EQ(GetSystemFacts().memory_gib, 16);
  EXPECT_EQ(GetLocaleTag(), L"zh-CN");
}

TEST_F(MachineFactsTest, CpuUsageNeedsTwoSamplesApart) {
  CpuUsageSampler sampler(GetCurrentProcessId());
  EXPECT_EQ(sampler.Sample(), CpuUsageSampler::kNone);  // the baseline
  EXPECT_EQ(sampler.Sample(), CpuUsageSampler::kNone);  // within 250 ms: no new sample
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  // Spins instead of sleeping, so the process uses processor time between the two samples.
  while (std::chrono::steady_clock::now() < until) {
  }
  const std::uint16_t percent = sampler.Sample();
  EXPECT_NE(percent, CpuUsageSampler::kNone);
  EXPECT_LE(percent, 100);
}

// The system folder carries wmic.exe, which answers from the machine description as Windows'
// wmic does through a pipe.
TEST_F(MachineFactsTest, WmicAnswersInTheSystemFolder) {
  platform::SystemRoot::Get().PatchMachine({{"wmic", {{"BaseBoard", {{"Manufacturer", "Halvex  Board Co"}}}}}});
  wchar_t system[MAX_PATH] = {};
  // The returned length leaves out the terminator: "C:\Windows\System32" has 19 characters.
  ASSERT_EQ(GetSystemDirectoryW(system, MAX_PATH), 19u);
  EXPECT_STREQ(system, L"C:\\Windows\\System32");
  const auto wmic = *platform::HostPath(std::wstring(system) + L"\\wbem\\WMIC.exe");
  ASSERT_TRUE(std::filesystem::exists(wmic));
  FILE* pipe = popen(("'" + wmic.string() + "' BaseBoard get Manufacturer").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  for (int c; (c = std::fgetc(pipe)) != EOF;) output.push_back(static_cast<char>(c));
  EXPECT_EQ(pclose(pipe), 0);
  // Both rows are padded to the longest text plus two blanks: "Halvex  Board Co" has 16
  // characters, so the column is 18 wide and the 12-character header gets six blanks.
  EXPECT_EQ(output, "Manufacturer      \r\r\nHalvex  Board Co  \r\r\n\r\r\n");
}

TEST_F(MachineFactsTest, BoardMakerLosesBlanksLineBreaksAndTheHeader) {
  platform::SystemRoot::Get().PatchMachine({{"wmic", {{"BaseBoard", {{"Manufacturer", "Halvex  Board Co"}}}}}});
  EXPECT_EQ(GetBoardManufacturer(), "HalvexBoardCo");
  // This first call fixes the kept value, so it must come before the description changes.
  // GetBoardManufacturer asks again on each call.
  EXPECT_EQ(BoardManufacturer(), "HalvexBoardCo");
  // Kept for the process: a later answer does not change it.
  platform::SystemRoot::Get().PatchMachine({{"wmic", {{"BaseBoard", {{"Manufacturer", "Other Maker"}}}}}});
  EXPECT_EQ(GetBoardManufacturer(), "OtherMaker");
  EXPECT_EQ(BoardManufacturer(), "HalvexBoardCo");
}

// A host shell by its Windows path on drive Z:, running `script`.
std::string ShellCommand(const std::string& script) {
  // The script sits between double quotes on the command line, so it must quote with single quotes
  // itself.
  return "\"" + platform::WideToUtf8(platform::WindowsPath("/bin/sh")) + "\" -c \"" + script + "\"";
}

TEST_F(MachineFactsTest, CommandOutputTakesBothStreamsInFull) {
  struct Case {
    const char* name;
    std::string command_line;
    std::string expected;
  };
  const Case cases[] = {
      {"both streams, in the order written", ShellCommand("printf 'out '; printf 'err' >&2; printf ' more'"),
       "out err more"},
      {"a chunk ends at its first NUL byte", ShellCommand("printf 'ab\\000cd'"), "ab"},
      {"a program that cannot start", "\"C:\\Missing\\nothing.exe\" BaseBoard", ""},
      {"an empty command line", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunCommandCaptureOutput(c.command_line), c.expected);
  }

  // Far more than the pipe holds: the child must not stall, and its last write before the end
  // must not be lost.
  const std::string big = RunCommandCaptureOutput(ShellCommand("yes 0123456789 | head -c 200000; printf end"));
  // 200000 bytes from head plus the three of "end". The first line is ten digits and a line break,
  // 11 bytes.
  ASSERT_EQ(big.size(), 200003u);
  EXPECT_EQ(big.substr(0, 11), "0123456789\n");
  EXPECT_EQ(big.substr(big.size() - 3), "end");
}

// Moves the platform clock past the command time limit once the child has written its part.
class ClockPastLimitWhenMarked final {
 public:
  // The thread starts before the body makes the clock manual, so the marker must not exist yet at
  // construction; otherwise the advance could come first.
  explicit ClockPastLimitWhenMarked(std::filesystem::path marker)
      : thread_([marker = std::move(marker)] {
          // Uses the real clock, because the platform clock stands still. The 20-second bound lets
          // the destructor's join return even if the marker never appears.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          platform::clock::Advance(std::chrono::milliseconds(kCommandOutputTimeLimitMs));
        }) {
    platform::clock::SetManual(true);
  }
  ~ClockPastLimitWhenMarked() {
    // Joins first, so the advance has been made before manual mode ends.
    thread_.join();
    platform::clock::SetManual(false);
  }
  ClockPastLimitWhenMarked(const ClockPastLimitWhenMarked&) = delete;
  ClockPastLimitWhenMarked& operator=(const ClockPastLimitWhenMarked&) = delete;

 private:
  std::thread thread_;
};

TEST_F(MachineFactsTest, CommandThatNeverEndsIsEndedAtTheLimit) {
  const auto marker = root_.Path() / "written";
  const auto real_start = std::chrono::steady_clock::now();
  std::string output;
  {
    ClockPastLimitWhenMarked clock(marker);
    // The marker is created after the text is printed, so the limit cannot pass before the output
    // exists. With exec, sleep replaces the shell, leaving one process to end.
    output = RunCommandCaptureOutput(ShellCommand("printf 'before the limit'; : > '" + marker.string() +
                                                  "'; exec sleep 600"));
  }
  EXPECT_EQ(output, "before the limit");
  // Measured in real time: the child would sleep for 600 seconds, and a marker that never came
  // would already cost 20.
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(8));
}

}  // namespace
