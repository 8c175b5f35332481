// The diagnosis pack's gathering: which files become tagged copies, from which folders, and
// within which bounds; links are never followed and only regular files are copied.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/feedback/diagnosis.h"
#include "common/multi_inst.h"
#include "feedback_fixture.h"

namespace {

namespace fs = std::filesystem;

// Lays out files below the test's own root, runs one gathering function of `diagnosis` on them,
// and compares the names and bytes that end up in C:\work. `Host` turns the Windows paths given to
// the code under test into the host paths used to write and read the files. The gatherers take
// `folder_` as their target; besides its path it carries `room`, the bytes still free in the pack,
// which shrinks with the bytes copied. GoogleTest builds a new fixture per test, so no test
// inherits another's copies or remaining room.
class DiagnosisCopyTest : public FeedbackTest {
 protected:

  // The names in the work folder.
  static std::set<std::string> Copies() {
    // A set makes the comparison independent of directory order, and comparing it whole also
    // catches a copy that should not be there.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Host(kWork))) names.insert(entry.path().filename().string());
    return names;
  }

  static constexpr const wchar_t* kWork = L"C:\\work";
  // Made in the test's root (the root exists before the members).
  static const wchar_t* MadeWork() {
    CreateDirectoryW(kWork, nullptr);
    return kWork;
  }
  // This initializer runs during construction, before SetUp, so the work folder must be created
  // right here, ahead of the path reaching PackFolder.
  diagnosis::PackFolder folder_{MadeWork()};
};

// The match is by name and case-sensitive: "trace.LOG" stays out, and "x.log.bak" shows that
// ".log" must end the name. "logcatd.1", "tombstone_00" and "context_menu_x" get in without a log
// extension.
TEST_F(DiagnosisCopyTest, OnlyLogNamesAreCopied) {
  const fs::path logs = Host(L"C:\\logs");
  for (const char* name : {"a.log", "b.xlog", "logcatd.1", "tombstone_00", "context_menu_x", "trace.LOG", "notes.txt",
                           "log.txt", "x.log.bak"})
    Write(logs / name, name);

  diagnosis::CopyLogsWithTag(L"[t]", L"C:\\logs", folder_);

  EXPECT_EQ(Copies(), (std::set<std::string>{"[t]a.log", "[t]b.xlog", "[t]logcatd.1", "[t]tombstone_00",
                                             "[t]context_menu_x"}));
  EXPECT_EQ(Read(Host(kWork) / "[t]a.log"), "a.log");
}

TEST_F(DiagnosisCopyTest, WalkTakesNestedFilesButNeitherFoldersNorLinks) {
  const fs::path logs = Host(L"C:\\logs");
  const fs::path secret = Host(L"C:\\secret");
  Write(logs / "deep" / "er" / "inner.log", "inner");
  Write(secret / "private.log", "private");
  Write(secret / "key.txt", "key");
  fs::create_directories(logs / "folder.log");  // a folder with a log's name
  // Both links would deliver a file if followed: this one has a log's name itself, and the linked
  // folder holds "private.log".
  fs::create_symlink(secret / "key.txt", logs / "linked.log");
  fs::create_directory_symlink(secret, logs / "linked_folder");

  diagnosis::CopyLogsWithTag(L"[t]", L"C:\\logs", folder_);
  // A link given as the starting path must be refused too, not just one met during the walk.
  diagnosis::CopyLogsWithTag(L"[one]", L"C:\\logs\\linked.log", folder_);

  EXPECT_EQ(Copies(), (std::set<std::string>{"[t]inner.log"}));
}

// Copies lie flat in the work folder, so both sources map to "[t]same.log". Expecting "first" also
// relies on the walk reaching "one" before "two".
TEST_F(DiagnosisCopyTest, SameTaggedNameTwiceKeepsTheFirstCopy) {
  Write(Host(L"C:\\logs\\one\\same.log"), "first");
  Write(Host(L"C:\\logs\\two\\same.log"), "second");

  diagnosis::CopyLogsWithTag(L"[t]", L"C:\\logs", folder_);

  EXPECT_EQ(Read(Host(kWork) / "[t]same.log"), "first");
}

TEST_F(DiagnosisCopyTest, LogsLargerThanTheirShareKeepTheirNewestPart) {
  const std::string head = "HEAD-old-lines\n";
  const std::string tail = "\nTAIL-newest-line\n";
  std::string big(diagnosis::kLogLimitBytes + 1000, 'x');
  // Both replacements keep the length, so the file stays 1000 bytes over the limit. The copy
  // therefore starts at offset 1000, well past the 15-byte head.
  big.replace(0, head.size(), head);
  big.replace(big.size() - tail.size(), tail.size(), tail);
  Write(Host(L"C:\\logs\\big.log"), big);

  diagnosis::CopyLogsWithTag(L"[t]", L"C:\\logs\\big.log", folder_);

  const std::string copy = Read(Host(kWork) / "[t]big.log");
  EXPECT_EQ(copy.size(), diagnosis::kLogLimitBytes);
  EXPECT_EQ(copy, big.substr(big.size() - diagnosis::kLogLimitBytes));
  // The room is charged with the bytes copied, not with the size of the source.
  EXPECT_EQ(folder_.room, diagnosis::kPackLimitBytes - diagnosis::kLogLimitBytes);
}

TEST_F(DiagnosisCopyTest, PackRoomCutsTheLastFittingLogAndLeavesOutTheRest) {
  Write(Host(L"C:\\logs\\a.log"), std::string(60, 'a'));
  Write(Host(L"C:\\logs\\b.log"), std::string(50, 'b') + "0123456789");
  Write(Host(L"C:\\logs\\c.log"), "c");
  // a.log takes 60 of the 100 bytes. b.log has 60 but gets the remaining 40, its last 30 'b's and
  // the ten digits. c.log then finds no room and leaves not even an empty file. This counts on the
  // logs being visited in name order.
  folder_.room = 100;

  diagnosis::CopyLogsWithTag(L"[t]", L"C:\\logs", folder_);

  EXPECT_EQ(Copies(), (std::set<std::string>{"[t]a.log", "[t]b.log"}));
  EXPECT_EQ(Read(Host(kWork) / "[t]b.log"), std::string(30, 'b') + "0123456789");
  EXPECT_EQ(folder_.room, 0u);
}

TEST_F(DiagnosisCopyTest, VersionFoldersOfFourNumbersWithLogs) {
  const std::wstring root = L"C:\\app";
  for (const char* name : {"1.2.3", "1.2.3.4.5", "10.0.0.123", "2.0.0.1", "a.b.c.d"})
    Write(Host(root) / name / "logs" / "run.log", name);
  fs::remove_all(Host(root) / "2.0.0.1" / "logs");  // a version folder without logs

  diagnosis::CollectVersionLogs(root, folder_);

  // The folder's name becomes part of the tag, which keeps equally named logs of several versions
  // apart.
  EXPECT_EQ(Copies(), (std::set<std::string>{"[corvane-10.0.0.123]run.log"}));
}

TEST(VersionDirNameTest, FourDigitRunsJoinedByPointsWholly) {
  const std::string long_run(100'000, '7');  // one pass over it, no recursion per character
  // Leading zeros and a run of 100,000 digits are accepted, so the runs are checked as text and
  // not against a number's range.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"10.0.0.123", true},     {"0.0.0.0", true},        {"001.02.3.4", true},   {long_run + ".1.2.3", true},
      {"1.2.3.4 ", false},      {" 1.2.3.4", false},      {"1.2.3", false},       {"1.2.3.4.5", false},
      {"1..2.3", false},        {".1.2.3", false},        {"1.2.3.", false},      {"1.2.3.4.", false},
      {"a.b.c.d", false},       {"1.2.3.4a", false},      {"1,2,3,4", false},     {"", false},
      {"\xd9\xa1.2.3.4", false},  // an Arabic-Indic digit is no decimal digit here
      {long_run, false},        {long_run + ".1.2", false},
  };
  // The message is cut to 40 characters, or a failing long run would flood the output.
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(diagnosis::IsVersionDirName(name), expected) << name.substr(0, 40);
}

TEST_F(DiagnosisCopyTest, SetupLogsOfComponentFoldersAtEveryDepth) {
  const fs::path component = Host(MultiInst::GetInstance().GetDataDir()) / "Component";
  Write(component / "Engine" / "logs" / "setup.log", "engine");
  Write(component / "Engine" / "Plugin" / "logs" / "setup.log", "plugin");
  Write(component / "Engine" / "readme.log", "not in logs");

  diagnosis::CollectSetupLogs(folder_);

  // The tag names the folder directly above "logs", so the nested one is "Plugin" without
  // "Engine". Without differing tags the two setup.log files would collide and one would be lost.
  EXPECT_EQ(Copies(), (std::set<std::string>{"[setup-Engine]setup.log", "[setup-Plugin]setup.log"}));
}

TEST_F(DiagnosisCopyTest, TempLogsAreTaggedByTheirProgram) {
  const fs::path temp = Host(MultiInst::GetTempDir(TempSubDir::kRoot));
  Write(temp / "corvane_install.log", "installer");
  Write(temp / "CEF_CorvaneStore.log", "cef");
  // Its extension would pass the general log filter; here the name itself has to be a listed one.
  Write(temp / "other.log", "not listed");

  diagnosis::CollectTempLogs(folder_);

  EXPECT_EQ(Copies(), (std::set<std::string>{"[temp-install]corvane_install.log", "[temp-cef]CEF_CorvaneStore.log"}));
}

TEST_F(DiagnosisCopyTest, ExtraFilesBelowTheirLimitOnly) {
  const fs::path extra = Host(L"C:\\extra");
  fs::create_directories(extra);
  std::ofstream(extra / "at_limit.bin").close();
  // Resizing gives the file its length without writing the content, but needs an existing file,
  // hence the stream opened and closed before.
  fs::resize_file(extra / "at_limit.bin", diagnosis::kExtraFileLimitBytes);
  std::ofstream(extra / "below.bin").close();
  fs::resize_file(extra / "below.bin", diagnosis::kExtraFileLimitBytes - 1);
  fs::create_directories(extra / "folder.bin");

  // The limit is exclusive: a file of exactly that size is left out, one byte less is copied. The
  // refused first entry does not end the list, as the second still arrives, under its plain name
  // without a tag.
  diagnosis::CopyExtraFiles({L"C:\\extra\\at_limit.bin", L"C:\\extra\\below.bin", L"C:\\extra\\folder.bin",
                             L"C:\\extra\\missing.bin"},
                            folder_);

  EXPECT_EQ(Copies(), (std::set<std::string>{"below.bin"}));
  EXPECT_EQ(fs::file_size(Host(kWork) / "below.bin"), diagnosis::kExtraFileLimitBytes - 1);
}

}  // namespace
