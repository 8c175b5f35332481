// Creation through the kit: 7zz and bsdtar read what the kit packs; a failed packing leaves no
// archive behind.
#include <windows.h>

#include <filesystem>
#include <map>

#include "sevenzip_fixture.h"
#include "win32/wide.h"

namespace sevenzip_test {
namespace {

namespace fs = std::filesystem;

// Packs files through bit7z into a 7z archive and judges the result from outside, with 7zz and
// bsdtar as separate processes. The kit is given Windows paths, while the test writes its inputs
// and reads the results through the host paths that Host gives for them. Compress lets a
// BitException pass through, which the failure test catches to compare error codes.
class CompressTest : public SevenZipTest {
 protected:
  void Compress(const std::vector<std::wstring>& files, const std::wstring& archive) {
    bit7z::BitCompressor(Library(), bit7z::BitFormat::SevenZip).compressFiles(files, archive);
  }
};

TEST_F(CompressTest, OutsideToolsReadTheArchive) {
  // The names cover brackets and non-ASCII characters, and the contents range from a few bytes to
  // 3 MiB.
  const std::map<std::wstring, std::string> files = {
      {L"diagnosis.log", SampleBytes(200000, 7, true)},
      {L"[temp-install]corvane_install.log", SampleBytes(3000, 8, true)},
      {L"名字.log", "utf-8 name"},
      {L"empty.bin", ""},
      {L"random.bin", SampleBytes(3 << 20, 9, false)},
  };
  std::vector<std::wstring> inputs;
  for (const auto& [name, bytes] : files) {
    WriteFile(Host(L"C:\\Temp\\CorvaneDiagnosis\\" + name), bytes);
    inputs.push_back(L"C:\\Temp\\CorvaneDiagnosis\\" + name);
  }
  Compress(inputs, L"C:\\Temp\\pack-1.7z");
  const std::string archive = Host(L"C:\\Temp\\pack-1.7z").string();

  EXPECT_EQ(RunTool({"/usr/bin/7zz", "t", archive}).exit_code, 0);
  const auto listing = RunTool({"/usr/bin/bsdtar", "-tf", archive});
  EXPECT_EQ(listing.exit_code, 0);
  const auto details = RunTool({"/usr/bin/7zz", "l", "-slt", archive});
  for (const auto& [name, bytes] : files) {
    const std::string text = platform::WideToUtf8(name);
    EXPECT_NE(listing.output.find(text + "\n"), std::string::npos) << text;
    // Path and Size must be on adjacent lines, as in "Path = 名字.log" then "Size = 10". The name
    // directly after "Path = " also proves that the source folder was not stored.
    EXPECT_NE(details.output.find("Path = " + text + "\nSize = " + std::to_string(bytes.size()) + "\n"),
              std::string::npos)
        << text;
  }
  EXPECT_NE(details.output.find("Method = LZMA2"), std::string::npos);

  // Host is asked for a file inside the folder, and its parent is the folder itself.
  const fs::path out = Host(L"C:\\check\\x").parent_path();
  ASSERT_EQ(RunTool({"/usr/bin/7zz", "x", "-bd", "-o" + out.string(), archive}).exit_code, 0);
  for (const auto& [name, bytes] : files) EXPECT_EQ(ReadFile(out / platform::WideToUtf8(name)), bytes);
}

TEST_F(CompressTest, FailureLeavesNoArchive) {
  WriteFile(Host(L"C:\\Temp\\in\\a.log"), "a");
  fs::create_directories(Host(L"C:\\Temp\\in\\folder\\x").parent_path());
  // Each bad input comes after a good file in the list, so an archive may already have been
  // started when the error appears.
  const std::vector<std::pair<std::wstring, unsigned long>> cases = {
      {L"C:\\Temp\\in\\missing.log", ERROR_FILE_NOT_FOUND},
      {L"C:\\Temp\\in\\folder", ERROR_NOT_SUPPORTED},
  };
  for (const auto& [bad, error] : cases) {
    try {
      Compress({L"C:\\Temp\\in\\a.log", bad}, L"C:\\Temp\\out\\pack.7z");
      ADD_FAILURE() << "packed";
    } catch (const bit7z::BitException& failure) {
      EXPECT_EQ(failure.getErrorCode(), Code(error)) << failure.what();
    }
    // Looks at the whole folder, so a leftover under another name fails too. is_empty throws if
    // the folder does not exist, so it must be there after the failure.
    EXPECT_TRUE(fs::is_empty(Host(L"C:\\Temp\\out\\x").parent_path()));
  }
}

}  // namespace
}  // namespace sevenzip_test
