// "diagnosis.log" on a described machine, and the event-log export into the pack.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/feedback/diagnosis.h"
#include "common/multi_inst.h"
#include "common/registry_helper.h"
#include "feedback_fixture.h"
#include "report/telvar_client.h"
#include "win32/system_root.h"

namespace {

class DiagnosisLogTest : public FeedbackTest {
 protected:
  void SetUp() override {
    FeedbackTest::SetUp();
    CreateDirectoryW(kWork, nullptr);
  }

  // The log's lines; each must end with CR LF.
  std::vector<std::string> WriteLog() {
    diagnosis::WriteDiagnosisLog(diagnosis::PackFolder(kWork));
    const std::string text = Read(Host(kWork) / "diagnosis.log");
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "line without CR LF at " << start;
      if (end == std::string::npos) break;
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  static constexpr const wchar_t* kWork = L"C:\\work";
};

TEST_F(DiagnosisLogTest, LinesOfADescribedMachine) {
  Describe({{"windows", {{"major", 10}, {"minor", 0}, {"build", 19045}}},
            {"display_devices",
             {{{"name", "NVIDIA GeForce RTX 3060"}}, {{"name", "Intel(R) UHD Graphics 630"}},
              {{"name", "NVIDIA GeForce RTX 3060"}}}},
            {"system_times", {250, 500, 500}}});
  const MultiInst& product = MultiInst::GetInstance();
  registry::WriteQword(HKEY_LOCAL_MACHINE, product.GetRegistryKey(ComponentType::kOther), L"ChannelId", 2107);
  registry::WriteString(HKEY_CURRENT_USER, product.GetRegistryKey(ComponentType::kStore), L"Version", L"3.1.0.7");

  const auto lines = WriteLog();

  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0].rfind("CPU: ", 0), 0u);
  EXPECT_EQ(lines[1], "windows version: 10.0.19045");
  // One line per adapter name, each once, in byte order.
  EXPECT_EQ(lines[2], "GPU: ");
  EXPECT_EQ(lines[3], "Intel(R) UHD Graphics 630");
  EXPECT_EQ(lines[4], "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(lines[5], "MainVersion: 1.0.0.0");
  EXPECT_EQ(lines[6], "CorvaneVersion: 3.1.0.7");
  EXPECT_EQ(lines[7], "ImageVersion: 1.0.0.0");
  EXPECT_EQ(lines[8], "VeskVersion: 1.0.0.0");
  EXPECT_EQ(lines[9], "GUID: " + TelvarClient::TelvarDeviceId());
  EXPECT_EQ(lines[10], "ChannelId: 2107");
  EXPECT_EQ(lines[11], "env detect desc: ");
  // No product process runs: no load, no memory, and no chat-app line.
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"VeskHeadless.exe cpu:-1 private memory:0",
                                            "Corvane.exe cpu:-1 private memory:0",
                                            "CorvaneStore.exe cpu:-1 private memory:0", "system cpu usage:75"}));
}

TEST_F(DiagnosisLogTest, SystemCpuUsageIsMeasuredAgainstThePreviousSample) {
  // Idle, kernel (idle included) and user time; the first sample sets the base (the first log of
  // a process measures since system start: see above).
  const struct {
    nlohmann::json times;
    const char* expected;
  } samples[] = {
      {{1000000, 2000000, 2000000}, nullptr},
      {{1000250, 2000500, 2000500}, "system cpu usage:75"},   // 250 idle of 1000
      {{1000650, 2001000, 2001000}, "system cpu usage:60"},   // 400 idle of 1000
      {false, "system cpu usage:-1"},                         // cannot be read: the sample stays
      {{1000750, 2001100, 2001100}, "system cpu usage:50"},   // 100 idle of 200
      {{1000750, 2001100, 2001100}, "system cpu usage:100"},  // no time passed: ratio 0
  };
  for (const auto& sample : samples) {
    Describe({{"system_times", sample.times}});
    const std::string last = WriteLog().back();
    if (sample.expected) {
      EXPECT_EQ(last, sample.expected) << sample.times;
    }
  }
}

TEST_F(DiagnosisLogTest, EventLogsAreExportedWhenTheChannelHasOne) {
  const std::string events = "ElfFile test events";
  Write(Host(platform::SystemRoot::Get().KnownFolder("System") + L"\\winevt\\Logs\\Application.evtx"), events);
  diagnosis::PackFolder folder{kWork};

  diagnosis::ExportEventLogs(folder);

  EXPECT_EQ(Read(Host(kWork) / "Application.evtx"), events);
  EXPECT_FALSE(std::filesystem::exists(Host(kWork) / "System.evtx"));
  EXPECT_EQ(folder.room, diagnosis::kPackLimitBytes - events.size());
}

}  // namespace
