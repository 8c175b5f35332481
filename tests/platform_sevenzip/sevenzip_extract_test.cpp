// Extraction through the kit: archives packed by 7zz land whole; hostile, damaged and missing
// archives fail with their error code and leave nothing outside the folder and no half file.
#include <unistd.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/seven_zip_archive.h"
#include "sevenzip_fixture.h"
#include "win32/system_root.h"

namespace sevenzip_test {
namespace {

namespace fs = std::filesystem;
using fixtures::ArchiveEntry;

// Every regular file below `folder` by relative path, with its bytes; folders as "<dir>".
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    tree[name] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
  }
  return tree;
}

class ExtractTest : public SevenZipTest {
 protected:
  void Extract(const std::wstring& archive, const std::wstring& folder) {
    bit7z::BitExtractor(Library(), bit7z::BitFormat::SevenZip).extract(archive, folder);
  }
  long ExtractError(const std::wstring& archive, const std::wstring& folder) {
    try {
      Extract(archive, folder);
    } catch (const bit7z::BitException& error) {
      EXPECT_STRNE(error.what(), "");
      last_message_ = error.what();
      return error.getErrorCode();
    }
    return 0;
  }
  std::string last_message_;  // of the last ExtractError that failed
};

TEST_F(ExtractTest, UnpacksWhatSevenZipPackedAndReplacesOldFiles) {
  const fs::path source = Host(L"C:\\src\\x");
  fs::remove(source);
  WriteFile(source / "Setup.exe", SampleBytes(100000, 1, false));
  fs::permissions(source / "Setup.exe", fs::perms(0755));
  WriteFile(source / "resources" / "icon" / "apk.ico", SampleBytes(3000, 2, false));
  WriteFile(source / "empty.txt", "");
  WriteFile(source / "深度" / "名字.txt", SampleBytes(5000, 3, true));
  WriteFile(source / "big.bin", SampleBytes(9 << 20, 4, true));  // more than one chunk
  fs::create_directories(source / "emptydir");
  const fs::path archive = Host(L"C:\\downloads\\app.7z");
  ASSERT_EQ(RunTool({"/usr/bin/7zz", "a", "-bd", "-mx1", archive.string(), source.string() + "/."}).exit_code, 0);

  const fs::path out = Host(L"C:\\Component\\Application\\x");
  WriteFile(out / "Setup.exe", "stale");
  Extract(L"C:\\downloads\\app.7z", L"C:\\Component\\Application\\x");

  EXPECT_EQ(Tree(out), Tree(source));
  EXPECT_EQ(access((out / "Setup.exe").c_str(), X_OK), 0);
}

// Archives of several folders (solid blocks) are unpacked by several threads at once (by LZMA2
// blocks, or by folders when they are not LZMA2): the result must be what 7zz itself unpacks,
// whatever the layout and header form. One test per layout, so that each stays well within its
// time on a loaded machine.
struct Layout {
  const char* name;
  std::vector<std::string> switches;
};

class LayoutTest : public ExtractTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(LayoutTest, ArchivesOfSeveralFoldersLandAsSevenZipUnpacksThem) {
  const fs::path source = Host(L"C:\\src\\multi");
  for (int i = 0; i < 24; ++i)
    WriteFile(source / ("dir" + std::to_string(i % 5)) / ("file" + std::to_string(i) + ".txt"),
              SampleBytes(1000 + 7919 * i, 10 + i, i % 2 == 0));
  WriteFile(source / "big" / "large.bin", SampleBytes(5 << 20, 40, false));  // written by its reader
  WriteFile(source / "Setup.exe", SampleBytes(70000, 42, false));
  fs::permissions(source / "Setup.exe", fs::perms(0755));
  WriteFile(source / "bin" / "code.dll", CodeLikeBytes(1 << 20, 43));
  // A real program's code, when the MinGW-w64 compiler is installed.
  const fs::path program = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll";
  if (fs::exists(program)) fs::copy_file(program, source / "bin" / "runtime.dll");
  WriteFile(source / "empty.txt", "");
  fs::create_directories(source / "emptydir" / "below");

  const fs::path archive = Host(L"C:\\layout\\a.7z");
  std::vector<std::string> pack = {"/usr/bin/7zz", "a", "-bd", "-mx1"};
  pack.insert(pack.end(), GetParam().switches.begin(), GetParam().switches.end());
  pack.insert(pack.end(), {archive.string(), source.string() + "/."});
  ASSERT_EQ(RunTool(pack).exit_code, 0);
  const fs::path reference = Host(L"C:\\layout\\reference\\x").parent_path();
  ASSERT_EQ(RunTool({"/usr/bin/7zz", "x", "-bd", "-y", "-o" + reference.string(), archive.string()}).exit_code, 0);

  Extract(L"C:\\layout\\a.7z", L"C:\\layout\\out");
  EXPECT_EQ(Tree(Host(L"C:\\layout\\out\\x").parent_path()), Tree(reference));
  EXPECT_EQ(access(Host(L"C:\\layout\\out\\Setup.exe").c_str(), X_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(Layout{"FolderPerFile", {"-ms=off"}},
                      Layout{"FolderPerFilePlainHeader", {"-ms=off", "-mhc=off"}},
                      Layout{"ThreeFilesPerFolder", {"-ms=3f"}},
                      Layout{"OneSolidFolder", {"-ms=on"}},
                      Layout{"OneSolidFolderOfManyBlocks", {"-ms=on", "-mmt=4"}},
                      Layout{"FolderPerFileLzma", {"-ms=off", "-m0=lzma"}},
                      Layout{"OneLzma2Stream", {"-ms=on", "-mmt=1"}},
                      Layout{"ExecutableFilterOverManyBlocks", {"-ms=on", "-mmt=4", "-mf=BCJ"}},
                      Layout{"ExecutableFilterOverOneStream", {"-ms=on", "-mmt=1", "-mf=BCJ", "-m0=LZMA"}},
                      Layout{"Bcj2", {"-ms=on", "-mf=BCJ2", "-m0=LZMA"}}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// A bad entry or damaged data in a later folder fails the whole extraction with its own error,
// while the readers of the other folders stop: nothing lands outside, and no file is left half.
TEST_F(ExtractTest, FailureInALaterFolderFailsTheWholeExtraction) {
  const fs::path source = Host(L"C:\\src\\later");
  std::map<std::string, std::string> files;
  for (int i = 0; i < 6; ++i) files["part" + std::to_string(i) + ".bin"] = SampleBytes(300000, 50 + i, false);
  files["part5.bin"] = SampleBytes(3 << 20, 60, false);  // the last folder, stored nearly as is
  for (const auto& [name, data] : files) WriteFile(source / name, data);
  const fs::path archive = Host(L"C:\\in\\later.7z");
  ASSERT_EQ(RunTool({"/usr/bin/7zz", "a", "-bd", "-mx1", "-ms=off", archive.string(), source.string() + "/."}).exit_code, 0);
  const std::string bytes = ReadFile(archive);

  // Damaged data inside the last file's folder: the packed data ends just before the header.
  std::string damaged = bytes;
  damaged[bytes.size() - (1 << 20)] = static_cast<char>(damaged[bytes.size() - (1 << 20)] ^ 0x55);
  WriteFile(Host(L"C:\\in\\damaged.7z"), damaged);
  EXPECT_EQ(ExtractError(L"C:\\in\\damaged.7z", L"C:\\out\\damaged"), Code(ERROR_CRC));
  const auto landed = Tree(Host(L"C:\\out\\damaged\\x").parent_path());
  EXPECT_EQ(landed.count("part5.bin"), 0u);
  for (const auto& [name, data] : landed) EXPECT_EQ(data, files.at(name)) << name;

  // A name that climbs out, given to the last folder's entry.
  fs::copy_file(archive, Host(L"C:\\in\\hostile.7z"));
  ASSERT_EQ(RunTool({"/usr/bin/7zz", "rn", "-bd", Host(L"C:\\in\\hostile.7z").string(), "part5.bin", "../escape.bin"}).exit_code, 0);
  EXPECT_EQ(ExtractError(L"C:\\in\\hostile.7z", L"C:\\out\\hostile"), Code(ERROR_BAD_PATHNAME));
  EXPECT_FALSE(fs::exists(Host(L"C:\\out\\escape.bin")));
  for (const auto& [name, data] : Tree(Host(L"C:\\out\\hostile\\x").parent_path())) EXPECT_EQ(data, files.at(name)) << name;
}

// Damaged data amid a solid folder, decoded by blocks on several threads or in sequence (under
// BCJ and BCJ2 too): the extraction fails with ERROR_CRC, and every file that landed is whole.
// One test per layout (7zz's switches).
class DamagedLayoutTest : public ExtractTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(DamagedLayoutTest, DamagedDataAmidASolidFolderFailsTheExtraction) {
  const fs::path source = Host(L"C:\\src\\solid");
  std::map<std::string, std::string> files;
  for (int i = 0; i < 30; ++i)
    files["f" + std::to_string(i) + ".txt"] = i % 5 == 4 ? CodeLikeBytes(200000, 80 + i) : SampleBytes(200000, 80 + i, i % 4 != 0);
  for (const auto& [name, data] : files) WriteFile(source / name, data);
  const fs::path archive = Host(L"C:\\damaged\\solid.7z");
  std::vector<std::string> pack = {"/usr/bin/7zz", "a", "-bd", "-mx1", "-ms=on"};
  pack.insert(pack.end(), GetParam().begin(), GetParam().end());
  pack.insert(pack.end(), {archive.string(), source.string() + "/."});
  ASSERT_EQ(RunTool(pack).exit_code, 0);
  std::string bytes = ReadFile(archive);
  const std::size_t at = bytes.size() * 2 / 5;  // packed data: the header is small and at the end
  bytes[at] = static_cast<char>(bytes[at] ^ 0x21);
  WriteFile(Host(L"C:\\damaged\\damaged.7z"), bytes);

  EXPECT_EQ(ExtractError(L"C:\\damaged\\damaged.7z", L"C:\\damaged\\out"), Code(ERROR_CRC));
  const auto landed = Tree(Host(L"C:\\damaged\\out\\x").parent_path());
  EXPECT_LT(landed.size(), files.size());
  for (const auto& [name, data] : landed) EXPECT_TRUE(data == files.at(name)) << name;
}

std::string SwitchesName(const ::testing::TestParamInfo<std::vector<std::string>>& info) {
  std::string name;
  for (const std::string& item : info.param)
    for (const char c : item) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, DamagedLayoutTest,
                         ::testing::Values(std::vector<std::string>{"-mmt=4"}, std::vector<std::string>{"-mmt=1"},
                                           std::vector<std::string>{"-mmt=1", "-mf=BCJ"},
                                           std::vector<std::string>{"-mf=BCJ2", "-m0=LZMA"}),
                         SwitchesName);

TEST_F(ExtractTest, RefusesEntriesThatLeaveTheFolder) {
  const std::string outside = "/tmp/corvane-escape-" + std::to_string(getpid());
  const ArchiveEntry inside{"ok.txt", "fine"};
  const std::vector<std::pair<const char*, std::vector<ArchiveEntry>>> cases = {
      {"climbs", {inside, {"../x", "bad"}}},
      {"climbs later", {inside, {"a/../../x", "bad"}}},
      {"climbs with backslashes", {inside, {"..\\x", "bad"}}},
      {"absolute", {inside, {outside + "/x", "bad"}}},
      {"drive letter", {inside, {"C:\\x", "bad"}}},
      {"absolute link", {inside, {"l", outside, ArchiveEntry::Kind::kLink}}},
      {"link climbing out", {inside, {"l", "../..", ArchiveEntry::Kind::kLink}}},
      {"write through a link", {{"sub/keep", "k"}, {"d", "sub", ArchiveEntry::Kind::kLink}, {"d/x", "bad"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    const std::wstring base = L"C:\\case" + std::to_wstring(i);
    const fs::path archive = Host(base + L"\\a.7z");
    fixtures::WriteSevenZip(archive, cases[i].second);
    EXPECT_EQ(ExtractError(base + L"\\a.7z", base + L"\\work\\out"), Code(ERROR_BAD_PATHNAME));
    std::vector<std::string> top, work;
    for (const auto& entry : fs::directory_iterator(archive.parent_path())) top.push_back(entry.path().filename());
    for (const auto& entry : fs::directory_iterator(archive.parent_path() / "work")) work.push_back(entry.path().filename());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"a.7z", "work"}));
    EXPECT_EQ(work, std::vector<std::string>{"out"});
    EXPECT_FALSE(fs::exists(outside + "/x"));
  }
}

// Windows compares names without regard to case: entries whose names differ only in case are one
// file (the last entry's data under the first spelling, or the spelling already on disk), and
// folders likewise, whichever way the archive is read.
TEST_F(ExtractTest, NamesThatDifferOnlyInCaseLandAsOneFile) {
  const std::vector<ArchiveEntry> entries = {
      {"same.txt", "first"},  {"Dir/a.txt", "a"},   {"SAME.TXT", "second"}, {"DIR/b.txt", "b"},
      {"dir/Same.Txt", "x"},  {"Dir/SAME.txt", "y"}, {"old.TXT", "new"},     {"Ünï.txt", "1"},
      {"üNÏ.TXT", "2"},
  };
  const std::map<std::string, std::string> expected = {
      {"same.txt", "second"}, {"Dir", "<dir>"},  {"Dir/a.txt", "a"}, {"Dir/b.txt", "b"},
      {"Dir/Same.Txt", "y"},  {"OLD.txt", "new"}, {"Ünï.txt", "2"},
  };
  fixtures::WriteSevenZip(Host(L"C:\\in\\case.7z"), entries);
  WriteFile(Host(L"C:\\out\\case\\OLD.txt"), "old");
  Extract(L"C:\\in\\case.7z", L"C:\\out\\case");
  EXPECT_EQ(Tree(Host(L"C:\\out\\case\\x").parent_path()), expected);
}

// Packed by 7zz from a tree that holds both spellings, in layouts read by one pass, by several
// readers and by blocks: one file, holding what the archive lists last. One test per layout.
class CaseLayoutTest : public ExtractTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(CaseLayoutTest, NamesThatDifferOnlyInCaseLandAsOneFile) {
  const fs::path source = Host(L"C:\\src\\case\\x").parent_path();
  for (int i = 0; i < 8; ++i) WriteFile(source / ("filler" + std::to_string(i) + ".bin"), SampleBytes(400000, 90 + i, false));
  WriteFile(source / "setup.exe", SampleBytes(300000, 98, false));
  WriteFile(source / "Setup.EXE", SampleBytes(300000, 99, false));
  WriteFile(source / "data" / "Big.bin", SampleBytes(2 << 20, 100, true));
  WriteFile(source / "DATA" / "big.BIN", SampleBytes(2 << 20, 101, true));
  const std::wstring base = L"C:\\packed";
  const fs::path archive = Host(base + L"\\a.7z");
  std::vector<std::string> pack = {"/usr/bin/7zz", "a", "-bd", "-mx1"};
  pack.insert(pack.end(), GetParam().begin(), GetParam().end());
  pack.insert(pack.end(), {archive.string(), source.string() + "/."});
  ASSERT_EQ(RunTool(pack).exit_code, 0);
  // The archive's order, from 7zz's listing.
  std::map<std::string, std::string> last;
  const auto listing = RunTool({"/usr/bin/7zz", "l", "-ba", "-slt", archive.string()});
  for (std::size_t at = listing.output.find("Path = "); at != std::string::npos;
       at = listing.output.find("Path = ", at + 1)) {
    const std::string name = listing.output.substr(at + 7, listing.output.find('\n', at) - at - 7);
    if (name.find(".exe") != std::string::npos || name.find(".EXE") != std::string::npos) last["setup"] = name;
    if (name.find("ig.") != std::string::npos) last["big"] = name;
  }
  Extract(base + L"\\a.7z", base + L"\\out");
  const auto tree = Tree(Host(base + L"\\out\\x").parent_path());
  EXPECT_EQ(tree.size(), 8u + 3u);
  std::size_t setups = 0, bigs = 0;
  for (const auto& [name, data] : tree) {
    if (name == "setup.exe" || name == "Setup.EXE") {
      ++setups;
      EXPECT_TRUE(data == ReadFile(source / last["setup"])) << name;
    } else if (name.find("ig.") != std::string::npos) {
      ++bigs;
      EXPECT_TRUE(data == ReadFile(source / last["big"])) << name;
    }
  }
  EXPECT_EQ(setups, 1u);
  EXPECT_EQ(bigs, 1u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CaseLayoutTest,
                         ::testing::Values(std::vector<std::string>{"-ms=off"}, std::vector<std::string>{"-ms=on", "-mmt=4"},
                                           std::vector<std::string>{"-ms=on", "-mmt=1"}),
                         SwitchesName);

TEST_F(ExtractTest, ReportsMissingAndDamagedArchives) {
  const fs::path good = Host(L"C:\\in\\good.7z");
  const std::string first = SampleBytes(200000, 5, true), second = SampleBytes(200000, 6, true);
  fixtures::WriteSevenZip(good, {{"first.txt", first}, {"second.txt", second}});
  const std::string bytes = ReadFile(good);
  std::string flipped = bytes;
  flipped[bytes.size() / 2] = static_cast<char>(flipped[bytes.size() / 2] ^ 0x55);

  // A cut archive says so, whatever is left of it.
  const std::vector<std::tuple<const char*, std::string, unsigned long, const char*>> cases = {
      {"not an archive", "just some text, not a 7z archive", ERROR_BAD_FORMAT, ""},
      {"cut in half", bytes.substr(0, bytes.size() / 2), ERROR_BAD_FORMAT, "truncated"},
      {"last bytes missing", bytes.substr(0, bytes.size() - 10), ERROR_BAD_FORMAT, "truncated"},
      {"signature only", bytes.substr(0, 20), ERROR_BAD_FORMAT, "truncated"},
      {"damaged data", flipped, ERROR_CRC, ""},
  };
  for (const auto& [name, content, error, says] : cases) {
    SCOPED_TRACE(name);
    WriteFile(Host(L"C:\\in\\bad.7z"), content);
    fs::remove_all(Host(L"C:\\out\\x").parent_path());
    EXPECT_EQ(ExtractError(L"C:\\in\\bad.7z", L"C:\\out"), Code(error));
    EXPECT_NE(last_message_.find(says), std::string::npos) << last_message_;
    // Whatever landed is whole: a file whose data failed is removed.
    for (const auto& [file, data] : Tree(Host(L"C:\\out\\x").parent_path()))
      EXPECT_EQ(data, file == "first.txt" ? first : second) << file;
  }
  EXPECT_EQ(ExtractError(L"C:\\in\\missing.7z", L"C:\\out"), Code(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ExtractError(L"C:\\in\\good.7z", L"Q:\\out"), Code(ERROR_PATH_NOT_FOUND));
}

TEST_F(ExtractTest, LibraryThatCannotBeLoaded) {
  WriteFile(Host(L"C:\\libs\\text.dll"), "MZ but not a library");
  const std::vector<std::pair<std::wstring, unsigned long>> cases = {
      {L"C:\\libs\\missing.dll", ERROR_MOD_NOT_FOUND},
      {L"C:\\libs\\text.dll", ERROR_BAD_EXE_FORMAT},
      {platform::WindowsPath("/usr/lib/x86_64-linux-gnu/libz.so.1"), ERROR_PROC_NOT_FOUND},
  };
  for (const auto& [path, error] : cases) {
    try {
      bit7z::Bit7zLibrary library(path);
      ADD_FAILURE() << "loaded " << fs::path(path).string();
    } catch (const bit7z::BitException& failure) {
      EXPECT_EQ(failure.getErrorCode(), Code(error)) << failure.what();
    }
  }
}

}  // namespace
}  // namespace sevenzip_test
