// The install location picked on the custom card, over described drive tables: the verdict and
// the tip for local hard and solid-state disks, USB sticks and other file systems, and which
// picked folders can hold the install.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"
#include "wrapper/install_location.h"

namespace {

using nlohmann::json;

json Drive(const char* letter, int disk, bool ssd, const char* file_system = "NTFS", const char* bus = "sata") {
  json drive = {{"letter", letter}, {"disk_number", disk}, {"solid_state", ssd}, {"trim", ssd},
                {"file_system", file_system}, {"bus", bus}};
  if (!ssd) drive["rotation_rate"] = 7200;
  return drive;
}

class LocationTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    // C: best SSD, D: hard disk, E: USB stick, F: FAT32 hard disk, G: a second SSD.
    platform::SystemRoot::Get().PatchMachine(
        {{"drives", json::array({Drive("C", 0, true), Drive("D", 1, false), Drive("E", 2, true, "NTFS", "usb"),
                                 Drive("F", 3, false, "FAT32"), Drive("G", 4, true)})}});
  }
};

TEST_F(LocationTest, VerdictByDriveKind) {
  const std::vector<wchar_t> ssds{L'C', L'G'};
  const struct {
    const wchar_t* folder;
    wchar_t ssd_letter;
    LocationVerdict verdict;
    const wchar_t* install_path;
  } cases[] = {
      {L"D:\\Games", L'C', LocationVerdict::kTakenWithSsdTip, L"D:\\Games\\Corvane"},
      {L"E:\\", L'C', LocationVerdict::kRefused, L"E:\\Corvane"},
      {L"F:\\Apps", L'C', LocationVerdict::kRefused, L"F:\\Apps\\Corvane"},
      // No SSD was found at start-up: a hard disk gets no tip.
      {L"D:\\Games", 0, LocationVerdict::kTaken, L"D:\\Games\\Corvane"},
      // The best SSD, and another SSD of the list, are taken without a tip.
      {L"C:\\Programs", L'C', LocationVerdict::kTaken, L"C:\\Programs\\Corvane"},
      {L"G:\\", L'C', LocationVerdict::kTaken, L"G:\\Corvane"},
      {L"g:\\x", L'C', LocationVerdict::kTaken, L"g:\\x\\Corvane"},
      // A letter the machine does not have is no NTFS drive.
      {L"Q:\\x", L'C', LocationVerdict::kRefused, L"Q:\\x\\Corvane"},
  };
  for (const auto& c : cases) {
    const InstallLocation location = CheckInstallLocation(c.folder, c.ssd_letter, ssds);
    EXPECT_EQ(location.verdict, c.verdict) << c.folder;
    EXPECT_EQ(location.install_path, c.install_path) << c.folder;
    EXPECT_EQ(location.letter, c.folder[0]) << c.folder;
  }
}

TEST_F(LocationTest, TipsNameTheDrives) {
  EXPECT_EQ(SsdTipText(L'D', L'C'),
            L"该目录位于机械硬盘D盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘C盘，以获得更流畅的体验");
  EXPECT_EQ(RemovableTipText(L'E'),
            L"该目录所在的E盘是移动硬盘或者不是 NTFS 格式分区，可能会导致安装失败，建议选择其他硬盘分区（NTFS 格式且为本地硬盘）");
}

TEST_F(LocationTest, UsableFoldersExistOrCanBeMade) {
  const auto d = root_.Path() / "drives" / "D";
  std::filesystem::create_directories(d / "Games");
  std::ofstream(d / "file.txt") << "x";
  EXPECT_TRUE(IsUsableFolder(L"D:\\Games"));
  EXPECT_FALSE(IsUsableFolder(L"D:\\file.txt"));
  EXPECT_FALSE(IsUsableFolder(L""));
  EXPECT_TRUE(IsUsableFolder(L"D:\\New\\Deeper"));
  EXPECT_TRUE(std::filesystem::is_directory(d / "New" / "Deeper"));
  // Below a file nothing can be made.
  EXPECT_FALSE(IsUsableFolder(L"D:\\file.txt\\sub"));
}

TEST_F(LocationTest, ReadOnlyDriveHoldsNoNewFolder) {
  json drives = json::array({Drive("C", 0, true), Drive("D", 1, false)});
  drives[1]["read_only"] = true;
  platform::SystemRoot::Get().PatchMachine({{"drives", drives}});
  EXPECT_FALSE(IsUsableFolder(L"D:\\New"));
}

}  // namespace
