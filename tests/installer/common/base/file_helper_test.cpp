// File and module helpers, the retry helper and the clipboard guard.
#include "common/base/file_helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/process/scoped_clipboard.h"
#include "fixtures/scratch_root.h"
#include "win32/clock.h"
#include "win32/journal.h"
#include "win32/system_root.h"

namespace {

class FileHelperTest : public fixtures::RootTest {};

TEST_F(FileHelperTest, EnsureDirectoryCreatesMissingParentsOnly) {
  EXPECT_TRUE(EnsureDirectory(L"C:\\ProgramData\\Halvex\\Corvane\\db"));
  EXPECT_TRUE(std::filesystem::is_directory(*platform::HostPath(L"C:\\ProgramData\\Halvex\\Corvane\\db")));
  EXPECT_TRUE(FileExists(L"C:\\ProgramData\\Halvex\\Corvane\\db"));
  EXPECT_TRUE(EnsureDirectory(L"C:\\ProgramData\\Halvex\\Corvane\\db\\"));  // exists already
  // A file at the path counts as existing; nothing is created.
  std::ofstream(*platform::HostPath(L"C:\\ProgramData\\file.txt")) << "x";
  EXPECT_TRUE(EnsureDirectory(L"C:\\ProgramData\\file.txt"));
  EXPECT_TRUE(std::filesystem::is_regular_file(*platform::HostPath(L"C:\\ProgramData\\file.txt")));
  // Below a file nothing can be created.
  EXPECT_FALSE(EnsureDirectory(L"C:\\ProgramData\\file.txt\\sub"));
  EXPECT_FALSE(FileExists(L"C:\\ProgramData\\missing"));
  // There is no drive Q in the test root, so the folder has nowhere to go and the call fails.
  EXPECT_FALSE(EnsureDirectory(L"Q:\\no drive"));
}

TEST(FileNames, StemsAndNames) {
  EXPECT_EQ(PathFileName(L"Z:\\build\\CorvaneInstaller.exe"), L"CorvaneInstaller.exe");
  EXPECT_EQ(PathFileName(L"Z:/build/a.b.exe"), L"a.b.exe");
  EXPECT_EQ(PathFileName(L"plain"), L"plain");
  EXPECT_EQ(FileStem(L"CorvaneInstaller.exe"), L"CorvaneInstaller");
  EXPECT_EQ(FileStem(L"archive.tar.gz"), L"archive.tar");
  EXPECT_EQ(FileStem(L"noextension"), L"noextension");
  EXPECT_EQ(FileStem(L".hidden"), L"");
  // The test program has no extension, which is why its file name and its stem are the same below.
  EXPECT_TRUE(GetExePath().ends_with(L"\\common_base_tests"));
  EXPECT_EQ(GetExeFileName(), L"common_base_tests");
  EXPECT_EQ(GetExeStem(), L"common_base_tests");
  EXPECT_FALSE(GetModuleDirectory().empty());
}

TEST_F(FileHelperTest, KnownFolders) {
  const auto appdata = GetKnownFolderPath(CSIDL_APPDATA);
  ASSERT_TRUE(appdata.has_value());
  EXPECT_TRUE(appdata->ends_with(L"\\AppData\\Roaming"));
}

TEST_F(FileHelperTest, ReleaseRCWritesTheWholeResourceOrNothing) {
  const std::wstring target = L"C:\\Users\\Temp\\install-resources\\7za.dll";
  // Success is 0 and a failure is any other number, so the result must not be read as a true or
  // false flag.
  EXPECT_EQ(ReleaseRC(nullptr, 103, target, L"CUSTOM"), 0u);
  std::ifstream written(*platform::HostPath(target), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  // The length is needed because the data holds a zero byte, where a plain literal would end: 26
  // characters of text and the bytes 0, 1 and 2 make 29.
  EXPECT_EQ(bytes, std::string("seven-zip library stand-in\0\1\2", 29));

  const std::wstring missing = L"C:\\Users\\Temp\\other\\missing.dll";
  // No resource has this id. The failure must not leave even an empty file that a later step could
  // take for the library.
  EXPECT_NE(ReleaseRC(nullptr, 999, missing, L"CUSTOM"), 0u);
  EXPECT_FALSE(FileExists(missing));
}

TEST(RetryCall, PausesAfterEveryFailedAttempt) {
  platform::clock::SetManual(true);
  const auto start = platform::clock::SteadyNow();
  int calls = 0;
  // The comma expression counts the call and then yields false, so each attempt fails.
  EXPECT_FALSE(RetryCall([&] { return ++calls, false; }, 3, 500));
  EXPECT_EQ(calls, 3);
  // Three failures with 500 ms each make 1500 ms, which means that the last failure is followed by
  // a pause as well.
  EXPECT_EQ(platform::clock::SteadyNow() - start >= std::chrono::milliseconds(1500), true);
  // The test clock also runs with real time: the bounds leave a loaded machine room but no
  // room for one more pause.
  EXPECT_LT(platform::clock::SteadyNow() - start, std::chrono::milliseconds(2000));

  const auto second = platform::clock::SteadyNow();
  calls = 0;
  // Fails once and then succeeds: one pause of 500 ms and none after the success, so the time
  // stays below 1000 ms.
  EXPECT_TRUE(RetryCall([&] { return ++calls == 2; }, 3, 500));
  EXPECT_EQ(calls, 2);
  EXPECT_LT(platform::clock::SteadyNow() - second, std::chrono::milliseconds(1000));

  calls = 0;
  // With zero attempts the function is not called, and the answer is false although it would have
  // succeeded.
  EXPECT_FALSE(RetryCall([&] { return ++calls, true; }, 0, 500));
  EXPECT_EQ(calls, 0);
  platform::clock::SetManual(false);
}

class ClipboardGuardTest : public fixtures::RootTest {};

TEST_F(ClipboardGuardTest, ClosesAndFreesWhatItStillHolds) {
  HGLOBAL kept = GlobalAlloc(GMEM_MOVEABLE, 8);
  {
    ScopedClipboard guard;
    ASSERT_TRUE(guard.IsOpen());
    // From here the guard frees the block when its scope ends, unless Disown is called first.
    guard.Adopt(kept);
  }
  EXPECT_EQ(GlobalSize(kept), 0u);  // freed with the guard
  EXPECT_EQ(platform::journal::Read("clipboard").back()["step"], "close");

  const std::string text = "pack 42";
  {
    ScopedClipboard guard;
    ASSERT_TRUE(EmptyClipboard());
    // One byte more than the text, as CF_TEXT data ends with a zero: 7 characters need 8 bytes.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
    guard.Adopt(block);
    std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
    GlobalUnlock(block);
    ASSERT_EQ(SetClipboardData(CF_TEXT, block), block);
    // A successful SetClipboardData hands the block to the system. If the guard kept it too, the
    // end of the scope would free memory that the clipboard still uses.
    guard.Disown();
    kept = block;
  }
  EXPECT_GT(GlobalSize(kept), 0u);  // the clipboard owns it now
  // Counting from 0, the first guard left an open and a close, and the second an open, an empty
  // and a set, so the text is in entry 4.
  EXPECT_EQ(platform::journal::Read("clipboard")[4]["text"], "pack 42");

  try {
    throw base::clipboard::ClipboardException("OpenClipboard fail", 5);
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "OpenClipboard fail");
    // A cast to a reference throws if the type is wrong, so this line also proves that the
    // exception kept its own type.
    EXPECT_EQ(dynamic_cast<const base::clipboard::ClipboardException&>(error).code(), 5);
  }
}

}  // namespace
