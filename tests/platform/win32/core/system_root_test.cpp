/*
 * Checks the folder tree that stands in for a Windows machine: its drives and known folders, the
 * mapping between Windows and host paths, the machine description and the journal. Each test works
 * in the scratch root of its fixture and reaches it through the SystemRoot::Get() singleton.
 * Changes to the description go through PatchMachine, and later queries have to reflect them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixtures/deep_input.h"
#include "fixtures/scratch_root.h"
#include "win32/journal.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;
using platform::HostPath;
using platform::SystemRoot;
using platform::WindowsPath;

class SystemRootTest : public fixtures::RootTest {};

TEST_F(SystemRootTest, NewRootHasDriveCAndKnownFolders) {
  auto& root = SystemRoot::Get();
  EXPECT_EQ(root.Path(), root_.Path());
  const auto drives = root.Drives();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].letter, L'C');
  EXPECT_EQ(drives[0].file_system, "NTFS");
  for (const char* name : {"System", "ProgramFiles", "RoamingAppData", "Temp", "CommonPrograms"}) {
    const auto host = HostPath(root.KnownFolder(name));
    ASSERT_TRUE(host) << name;
    EXPECT_TRUE(fs::is_directory(*host)) << name;
  }
  EXPECT_EQ(root.KnownFolder("Temp"), L"C:\\Users\\" + root.UserName() + L"\\AppData\\Local\\Temp");
  // An unknown name gives an empty path, not an exception.
  EXPECT_TRUE(root.KnownFolder("Nonsense").empty());
}

// Threads of one process ask for the user at once (the window and its loaders do).
TEST_F(SystemRootTest, UserNameIsTheSameOnEveryThread) {
  const std::wstring expected = SystemRoot::Get().UserName();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // The threads only count mismatches; the one assertion runs after they have all been
        // joined.
        if (SystemRoot::Get().UserName() != expected) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SystemRootTest, PathsMapBothWays) {
  const fs::path c = root_.Path() / "drives" / "C";
  EXPECT_EQ(*HostPath(L"C:\\Program Files\\Halvex"), c / "Program Files" / "Halvex");
  // A lower-case drive letter, forward slashes and dot components are all normalised before the
  // mapping.
  EXPECT_EQ(*HostPath(L"c:/Program Files/x/../Halvex/."), c / "Program Files" / "Halvex");
  EXPECT_EQ(*HostPath(L"\\\\?\\C:\\Windows"), c / "Windows");
  // Z: stands for the host's own root, so host files outside the described drives still have a
  // Windows path.
  EXPECT_EQ(*HostPath(L"Z:\\usr\\bin"), fs::path("/usr/bin"));
  EXPECT_FALSE(HostPath(L"Q:\\nothing"));
  // A device path names the volume itself, not a file on it, so it has no host path.
  EXPECT_FALSE(HostPath(L"\\\\.\\C:"));
  EXPECT_EQ(WindowsPath(c / "Windows" / "System32"), L"C:\\Windows\\System32");
  // A drive root keeps its trailing backslash, because C: alone would mean the current folder on
  // that drive.
  EXPECT_EQ(WindowsPath(c), L"C:\\");
  EXPECT_EQ(WindowsPath("/usr/bin/env"), L"Z:\\usr\\bin\\env");
}

TEST_F(SystemRootTest, ExistingComponentsMatchCaseInsensitively) {
  const fs::path c = root_.Path() / "drives" / "C";
  // Existing folders take their spelling on disk, while new.txt does not exist and keeps the one
  // given.
  EXPECT_EQ(*HostPath(L"C:\\WINDOWS\\system32\\new.txt"), c / "Windows" / "System32" / "new.txt");
  // Below a missing folder there is nothing to match against, so the rest is taken as written.
  EXPECT_EQ(*HostPath(L"C:\\missing\\Windows"), c / "missing" / "Windows");
}

TEST_F(SystemRootTest, DescribedDrivesAndSettings) {
  auto& root = SystemRoot::Get();
  // C gives only its letter and D uses a lower-case one, so defaults and letter case are covered
  // as well.
  root.PatchMachine({{"drives", {{{"letter", "C"}},
                                 {{"letter", "d"}, {"type", "fixed"}, {"bus", "sata"}, {"solid_state", false},
                                  {"free_bytes", 5000000000ull}, {"disk_number", 1}},
                                 {{"letter", "E"}, {"type", "removable"}, {"bus", "usb"}, {"file_system", "FAT32"}}}},
                     {"settings", {{"collector_port", 9999}, {"backend_host", "127.0.0.1"}}}});
  const auto d = root.Drive(L'D');
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->solid_state);
  // The description of D says nothing of TRIM; it comes out false along with solid_state.
  EXPECT_FALSE(d->trim);
  EXPECT_EQ(d->free_bytes, 5000000000ull);
  EXPECT_TRUE(fs::is_directory(d->folder));
  EXPECT_EQ(root.Drive(L'E')->file_system, "FAT32");
  EXPECT_EQ(root.Setting("backend_host", "x"), "127.0.0.1");
  // A setting stored as a number is returned as text.
  EXPECT_EQ(root.Setting("collector_port", "8081"), "9999");
  EXPECT_EQ(root.Setting("absent", "fallback"), "fallback");
  EXPECT_EQ(WindowsPath(d->folder / "a.txt"), L"D:\\a.txt");
}

TEST_F(SystemRootTest, ADescriptionThatWouldStopARunIsNotWritten) {
  EXPECT_THROW(SystemRoot::Get().PatchMachine({{"drives", {{{"letter", "C"}, {"solid_state", "yes"}}}}}),
               std::invalid_argument);
  // Reading the description again would bring up the bad value if the refused patch had reached
  // the disk.
  SystemRoot::Get().Reload();
  EXPECT_TRUE(SystemRoot::Get().Drive(L'C')->solid_state);
}

TEST_F(SystemRootTest, JournalKeepsEntriesByKind) {
  platform::journal::Record("url_opened", {{"url", "https://example.invalid/"}});
  platform::journal::Record("clipboard", {{"text", "x"}});
  const auto urls = platform::journal::Read("url_opened");
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0]["url"], "https://example.invalid/");
  // Without a kind, entries of both kinds are returned.
  EXPECT_EQ(platform::journal::Read().size(), 2u);

  // Lines that are not entries (damaged, not objects, too deeply nested) are passed over.
  std::ofstream(root_.Path() / "journal.jsonl", std::ios::app)
      << "{broken\n[1]\n" << R"({"kind":"clipboard","deep":)" << fixtures::NestedJsonArrays(100000) << "}\n";
  platform::journal::Record("clipboard", {{"text", "y"}});
  // The small stack makes a parser that recurses once per nested array overflow here. Only the "x"
  // and "y" entries count: the deep line is passed over although its kind matches.
  fixtures::RunOnStack(1024 * 1024, [] { EXPECT_EQ(platform::journal::Read("clipboard").size(), 2u); });
}

}  // namespace
