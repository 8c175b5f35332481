// The choice of the install and data drives over described drive tables.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

#include "common/probes/drive_facts.h"
#include "common/config/install_paths.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

using nlohmann::json;
constexpr std::uint64_t kGiB = 1ull << 30;

// Builds one entry of the drive table. The trim flag follows ssd and only a spinning disk gets a
// rotation rate, so an entry does not contradict itself.
json Drive(const char* letter, int disk, bool ssd, std::uint64_t free_bytes, const char* file_system = "NTFS",
           const char* bus = "sata") {
  json drive = {{"letter", letter}, {"disk_number", disk}, {"solid_state", ssd}, {"trim", ssd},
                {"free_bytes", free_bytes}, {"file_system", file_system}, {"bus", bus}};
  if (!ssd) drive["rotation_rate"] = 7200;
  return drive;
}

struct DriveCase {
  const char* name;
  json drives;
  const wchar_t* install_dir;
  const wchar_t* data_dir;
  // 0 in the rows where the install folder just shares the data drive: in the row that ends on F
  // this stays 0, although F is listed as an SSD.
  wchar_t install_drive;
  // Listing does not mean being chosen: D with 20 GiB is expected here but gets neither folder,
  // while the FAT32 and USB drives are not even listed.
  std::vector<wchar_t> ssd_drives;
};

class InstallPathsTest : public fixtures::RootTest {
 protected:
  // The table has to be patched in first, since the choice takes no arguments and works from the
  // machine as described at that moment.
  InstallPaths Choose(const json& drives) {
    platform::SystemRoot::Get().PatchMachine({{"drives", drives}});
    return ChooseInstallPaths();
  }
};

TEST_F(InstallPathsTest, WorkedCases) {
  // An SSD with 30 GiB free takes the program, while the data goes to C with 100,000,000,000
  // bytes, about 93 GiB. At 20 GiB plus 5 bytes the SSD is passed over, so a few spare bytes do
  // not lift it over the limit. With two hard disks at 40 GiB each, D takes both folders.
  const DriveCase cases[] = {
      {"one SSD", json::array({Drive("C", 0, true, 50 * kGiB)}), L"C:\\Program Files\\Halvex\\Corvane",
       L"C:\\CorvaneData", L'C', {L'C'}},
      {"HDD C, SSD D 30 GiB", json::array({Drive("C", 0, false, 100'000'000'000), Drive("D", 1, true, 30 * kGiB)}),
       L"D:\\Program Files\\Halvex\\Corvane", L"C:\\CorvaneData", L'D', {L'D'}},
      {"SSD D exactly 20 GiB", json::array({Drive("C", 0, false, 100'000'000'000), Drive("D", 1, true, 20 * kGiB + 5)}),
       L"C:\\Program Files\\Halvex\\Corvane", L"C:\\CorvaneData", 0, {L'D'}},
      {"SSD D on FAT32", json::array({Drive("C", 0, false, 10 * kGiB), Drive("D", 1, true, 300 * kGiB, "FAT32")}),
       L"C:\\Program Files\\Halvex\\Corvane", L"C:\\CorvaneData", 0, {}},
      {"SSD on USB", json::array({Drive("C", 0, false, 10 * kGiB), Drive("E", 1, true, 300 * kGiB, "NTFS", "usb")}),
       L"C:\\Program Files\\Halvex\\Corvane", L"C:\\CorvaneData", 0, {}},
      {"equal data drives", json::array({Drive("C", 0, false, 40 * kGiB), Drive("D", 1, false, 40 * kGiB)}),
       L"D:\\Program Files\\Halvex\\Corvane", L"D:\\CorvaneData", 0, {}},
      {"largest SSD volume fails the filter",
       json::array({Drive("C", 0, false, 10 * kGiB), Drive("E", 1, true, 200 * kGiB, "FAT32"),
                    Drive("F", 1, true, 100 * kGiB)}),
       L"F:\\Program Files\\Halvex\\Corvane", L"F:\\CorvaneData", 0, {L'F'}},
      {"read-only drive", json::array({Drive("C", 0, false, 10 * kGiB), [] {
                                         // D has 90 GiB free against 10 on C, so only the
                                         // read-only flag keeps the folders off it.
                                         json d = Drive("D", 1, false, 90 * kGiB);
                                         d["read_only"] = true;
                                         return d;
                                       }()}),
       L"C:\\Program Files\\Halvex\\Corvane", L"C:\\CorvaneData", 0, {}},
      {"disk answering no query", json::array({Drive("C", 0, false, 10 * kGiB), [] {
                                                 // D is described as a hard disk, but with its
                                                 // queries failing it is expected to count as an SSD,
                                                 // and its 30 GiB are enough to make it the install
                                                 // drive.
                                                 json d = Drive("D", 1, false, 30 * kGiB);
                                                 d["storage_queries_fail"] = true;
                                                 return d;
                                               }()}),
       L"D:\\Program Files\\Halvex\\Corvane", L"D:\\CorvaneData", L'D', {L'D'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InstallPaths paths = Choose(c.drives);
    EXPECT_EQ(paths.install_dir, c.install_dir);
    EXPECT_EQ(paths.data_dir, c.data_dir);
    EXPECT_EQ(paths.component_dir, std::wstring(c.data_dir) + L"\\Component");
    EXPECT_EQ(paths.install_drive, c.install_drive);
    EXPECT_EQ(paths.ssd_drives, c.ssd_drives);
  }
}

TEST_F(InstallPathsTest, WriteProbeTouchesNoOtherFile) {
  platform::SystemRoot::Get().PatchMachine({{"drives", json::array({Drive("C", 0, true, 50 * kGiB)})}});
  const auto drive = root_.Path() / "drives" / "C";
  // A link where the old fixed probe name was must neither be followed nor removed.
  const auto target = root_.Path() / "outside.txt";
  { std::ofstream(target) << "keep"; }
  std::filesystem::create_symlink(target, drive / "corvane_temp.txt");
  EXPECT_TRUE(IsDriveWritable(L'C'));
  // This looks at the link itself, so it fails if the probe deleted or replaced it; the content
  // check below catches a write through it.
  EXPECT_TRUE(std::filesystem::is_symlink(drive / "corvane_temp.txt"));
  std::ifstream in(target);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep");
  // Searching from position 0 makes rfind a starts-with test. The planted corvane_temp.txt has a
  // dot where the prefix has an underscore, so it does not match.
  for (const auto& entry : std::filesystem::directory_iterator(drive))
    EXPECT_EQ(entry.path().filename().string().rfind("corvane_temp_", 0), std::string::npos) << entry.path();
}

}  // namespace
