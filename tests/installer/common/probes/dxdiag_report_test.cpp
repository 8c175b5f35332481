// The dxdiag reader: the parser on report texts, and whole runs of the system's dxdiag.exe on
// described machines, including failures and hostile reports.
#include <fstream>

#include "common/probes/dxdiag_report.h"
#include "common/base/file_helper.h"
#include "probe_test.h"

namespace {

// The header has a Manufacturer line of its own ahead of any display section, so a parser that
// ignored sections would pick up "Board Co".
std::string Report(const std::string& body) { return "System Information\r\nManufacturer: Board Co\r\n" + body; }

// Kept as an array because it contains zero bytes: a std::string made from the bare pointer would
// end at the first one and be empty. The case passes sizeof minus 1 to leave out only the closing
// zero.
constexpr char kGarbled[] = "\0\xFF\r\r\n:::\nDisplay Devices\n\0Card name:\0\n";

TEST(DxdiagParseTest, ReportTexts) {
  const std::string card =
      "     Card name: NVIDIA GeForce RTX 3060\r\n  Manufacturer: NVIDIA\r\n Driver Version: 31.0.15.3623\r\n"
      "Driver Date/Size: 6/2/2023 12:00:00 AM, 1032192 bytes\r\n";
  // The rows fix the parser's rules: a card is completed by its Driver Date/Size line, so a block
  // without one yields nothing; the date ends at the first comma; the blank after the colon stays
  // in the value. Fields not given again carry over from the card before, and another section
  // heading ends the reading. The single byte E9 comes out as the UTF-8 pair C3 A9.
  const struct {
    const char* label;
    std::string report;
    std::vector<DxdiagCard> expected;
  } cases[] = {
      {"one card", Report("Display Devices\r\n" + card),
       {{" NVIDIA GeForce RTX 3060", " NVIDIA", " 31.0.15.3623", " 6/2/2023 12:00:00 AM"}}},
      {"no section", Report(card), {}},
      {"date before any card", Report("DISPLAY DEVICES\r\nDriver Date/Size: 1/1/2020, 1 bytes\r\n"), {}},
      {"block without date", Report("Display Devices\r\nCard name: X\r\n"), {}},
      {"sound section stops", Report("Display Devices\r\nCard name: A\r\nSound Devices\r\nDriver Date/Size: 1/1/2020\r\n"), {}},
      {"second card keeps the first's manufacturer",
       Report("Display Devices\r\n" + card + "Card name: B\r\nDriver Version: 2\r\nDriver Date/Size: 2/2/2022\r\n"),
       {{" NVIDIA GeForce RTX 3060", " NVIDIA", " 31.0.15.3623", " 6/2/2023 12:00:00 AM"},
        {" B", " NVIDIA", " 2", " 2/2/2022"}}},
      {"byte above 0x7F", Report("Display Devices\nCard name: \xE9\nDriver Date/Size: d\n"), {{" \xC3\xA9", "", "", " d"}}},
      {"truncated mid-line", Report("Display Devices\r\nCard name: A\r\nDriver Date/Si"), {}},
      {"garbled", std::string(kGarbled, sizeof kGarbled - 1), {}},
  };
  for (const auto& c : cases) {
    const auto cards = ParseDxdiagDisplayDevices(c.report);
    // Stops the case on a differing count, since the loop below indexes expected with positions
    // from cards.
    ASSERT_EQ(cards.size(), c.expected.size()) << c.label;
    for (std::size_t i = 0; i < cards.size(); ++i) {
      EXPECT_EQ(cards[i].name, c.expected[i].name) << c.label;
      EXPECT_EQ(cards[i].manufacturer, c.expected[i].manufacturer) << c.label;
      EXPECT_EQ(cards[i].driver_version, c.expected[i].driver_version) << c.label;
      EXPECT_EQ(cards[i].driver_date, c.expected[i].driver_date) << c.label;
    }
  }
}

// These cases go through the whole path: Describe sets up the machine, ReadDxdiagDisplayDevices
// runs the tool, and the report it writes at ReportPath is parsed into cards.
class DxdiagTest : public ProbeTest {
 protected:
  // Must build the same path as the reader does, because the cases look for the report there and
  // plant a link there.
  static std::wstring ReportPath() {
    return MultiInst::GetTempDir(TempSubDir::kRoot) + L"\\" + ModuleNameToFilePrefix() + L"dxdiag.log";
  }
};

TEST_F(DxdiagTest, SystemToolReportsTheDescribedAdapters) {
  Describe({{"display_devices",
             {{{"name", "Intel(R) UHD Graphics 630"}, {"manufacturer", "Intel Corporation"},
               {"driver_version", "31.0.101.2111"}, {"driver_date", "6/2/2023"}},
              {{"name", "NVIDIA GeForce GTX 1650"}, {"manufacturer", "NVIDIA"}, {"driver_version", "31.0.15.3623"},
               {"driver_date", "5/1/2023"}}}}});
  const auto cards = ReadDxdiagDisplayDevices();
  ASSERT_EQ(cards.size(), 2u);
  // The described name has no leading blank; it comes from the report line, as does the time added
  // to the date below.
  EXPECT_EQ(cards[0].name, " Intel(R) UHD Graphics 630");
  EXPECT_EQ(cards[1].manufacturer, " NVIDIA");
  EXPECT_EQ(cards[1].driver_version, " 31.0.15.3623");
  EXPECT_EQ(cards[1].driver_date, " 5/1/2023 12:00:00 AM");
  EXPECT_TRUE(FileExists(ReportPath()));  // the report stays for the next read to overwrite
  EXPECT_EQ(ModuleNameToFilePrefix(), L"probes_tests");  // no ".exe" to replace
}

TEST_F(DxdiagTest, FailingOrHostileToolGivesNoCards) {
  // The second tool reports a complete card but pads the report with 9 MiB, so an oversized report
  // is dropped whole and not cut short. The third is one long line of colons without any section.
  const nlohmann::json tools[] = {
      {{"exit_code", 1}},
      {{"report", "Display Devices\r\nCard name: A\r\nDriver Date/Size: 1/1/2020\r\n"}, {"padding_bytes", 9u << 20}},
      {{"report", std::string(100000, ':')}},
  };
  for (const auto& tool : tools) {
    Describe({{"dxdiag", nullptr}});
    Describe({{"dxdiag", tool}});
    EXPECT_TRUE(ReadDxdiagDisplayDevices().empty()) << tool.dump().substr(0, 80);
  }
}

TEST_F(DxdiagTest, PlantedLinkAtTheReportPathIsNotWrittenThrough) {
  // The explicit array keeps the single adapter a list of one; plain braces around one element are
  // easily read as something else.
  Describe({{"display_devices", nlohmann::json::array({{{"name", "A"}, {"driver_date", "1/1/2020"}}})}});
  const auto victim = root_.Path() / "victim.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // tool runs.
  std::ofstream(victim) << "keep";
  const auto report = *platform::HostPath(ReportPath());
  std::filesystem::create_directories(report.parent_path());
  std::filesystem::create_symlink(victim, report);
  // The read must succeed as well: the link is replaced by a real report and does not make the
  // reader give up.
  EXPECT_EQ(ReadDxdiagDisplayDevices().size(), 1u);
  std::ifstream in(victim);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(report));
}

}  // namespace
