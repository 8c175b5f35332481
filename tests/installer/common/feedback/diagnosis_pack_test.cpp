// The whole diagnosis pack: a described product with logs in its usual places becomes one 7z
// archive that outside tools list and read; the 7-Zip library it loads is never one that others
// can change, and a folder swapped for a link while the pack is built gets nothing written.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

#include "common/feedback/diagnosis.h"
#include "common/base/file_helper.h"
#include "common/config/multi_inst.h"
#include "feedback_fixture.h"
#include "fixtures/child_process.h"
#include "fixtures/wait_until.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kArchive[] = L"CorvaneDiagnosis-1.7z";

class DiagnosisPackTest : public FeedbackTest {
 protected:
  // The names that an outside tool lists, one per line of its output (after `prefix`, if given).
  static std::set<std::string> Names(const std::string& output, const std::string& prefix = "") {
    std::set<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(prefix)) names.insert(line.substr(prefix.size()));
    return names;
  }

  static std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  // A copy of the planted library at `target`, with these permissions.
  static void Plant(const fs::path& target, fs::perms perms = fs::perms::owner_all | fs::perms::group_read |
                                                                fs::perms::others_read) {
    fs::create_directories(target.parent_path());
    fs::copy_file(fixtures::BuildDir() / "tests" / "installer" / "common" / "feedback" / "planted.dll", target,
                  fs::copy_options::overwrite_existing);
    fs::permissions(target, perms);
  }
  static bool WasLoaded(const fs::path& library) { return fs::exists(library.string() + ".loaded"); }

  // Moves `folder` away and puts a link to `outside` in its place.
  static void SwapForLink(const std::wstring& folder, const fs::path& outside) {
    fs::create_directories(outside);
    fs::rename(Host(folder), Host(folder).string() + ".moved");
    fs::create_directory_symlink(outside, Host(folder));
  }

  // The run folder as a worker makes it, held.
  static const wchar_t* MadeRunFolder() {
    CreateDirectoryW(kRun, nullptr);
    return kRun;
  }
  static constexpr const wchar_t* kRun = L"C:\\run";
  PinnedFolder run_{MadeRunFolder()};
};

TEST_F(DiagnosisPackTest, PackHoldsTheLogAndTaggedCopiesThatOutsideToolsRead) {
  const MultiInst& product = MultiInst::GetInstance();
  const fs::path temp = Host(MultiInst::GetTempDir(TempSubDir::kRoot));
  // This process's own log starts in that file: let its first lines land before it is replaced.
  fixtures::WaitUntil([&] { return Read(temp / "corvane_install.log").find("log start") != std::string::npos; },
                      std::chrono::seconds(10));
  Write(temp / "corvane_install.log", "install log");
  Write(temp / "launcher.log", "launcher log");
  Write(Host(JoinPath(product.GetDataDir(), L"Component")) / "Engine" / "logs" / "setup.log", "setup");
  const fs::path application = Host(product.GetComponentDir(ComponentType::kStore, true));
  Write(application / "10.0.0.123" / "logs" / "app.log", "app");
  Write(application / "1.2.3" / "logs" / "old.log", "not a version folder");
  Write(Host(product.GetAppDir()) / "logs" / "p.log", "pirel");
  Write(Host(L"C:\\Windows\\System32\\winevt\\Logs\\Application.evtx"), "ElfFile");
  Write(Host(L"C:\\extra.txt"), "extra");
  Write(Host(JoinPath(kRun, kArchive)), "an older pack that is replaced");

  ASSERT_TRUE(diagnosis::CollectDiagnosis(run_, kArchive, {L"C:\\extra.txt"}));

  const std::set<std::string> expected = {"diagnosis.log",
                                          "Application.evtx",
                                          "[temp-install]corvane_install.log",
                                          "[temp-launcher]launcher.log",
                                          "[setup-Engine]setup.log",
                                          "[corvane-10.0.0.123]app.log",
                                          "[pirel]p.log",
                                          "extra.txt"};
  const std::string path = Host(JoinPath(kRun, kArchive)).string();
  const fixtures::ToolRun listed = fixtures::RunTool({"7zz", "l", "-slt", path});
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  std::set<std::string> seven_zip_names = Names(listed.output, "Path = ");
  seven_zip_names.erase(path);  // the archive's own line
  EXPECT_EQ(seven_zip_names, expected) << listed.output;
  const fixtures::ToolRun tar = fixtures::RunTool({"bsdtar", "-tf", path});
  ASSERT_EQ(tar.exit_code, 0);
  EXPECT_EQ(Names(tar.output), expected) << tar.output;

  // bsdtar reads a name as a pattern: its brackets are escaped.
  EXPECT_EQ(fixtures::RunTool({"bsdtar", "-xOf", path, "\\[temp-install]corvane_install.log"}).output, "install log");
  EXPECT_TRUE(fixtures::RunTool({"bsdtar", "-xOf", path, "diagnosis.log"}).output.starts_with("CPU: "));
  // The work folder and the library's copy are gone again.
  EXPECT_EQ(Entries(Host(kRun)), (std::set<std::string>{"CorvaneDiagnosis-1.7z"}));
}

TEST_F(DiagnosisPackTest, LibrariesOthersCanChangeAreNeverLoaded) {
  // The planted library shows when it is loaded.
  const fs::path probe = Host(L"C:\\probe\\planted.dll");
  Plant(probe);
  const HMODULE loaded = LoadLibraryW(L"C:\\probe\\planted.dll");
  ASSERT_NE(loaded, nullptr);
  FreeLibrary(loaded);
  ASSERT_TRUE(WasLoaded(probe));

  // Where the installer writes its own copy in the user's temporary folder (the application has
  // none), and the application's copy once others may change it: each pack is made through a
  // fresh copy of its own instead.
  const MultiInst& product = MultiInst::GetInstance();
  const fs::path temp_copy = Host(JoinPath(MultiInst::GetTempDir(TempSubDir::kInstallResources), L"7za.dll"));
  const fs::path own_copy = Host(JoinPath(product.GetComponentVersionDir(ComponentType::kStore, true), L"7za.dll"));
  for (const auto& [planted, perms] :
       {std::pair{temp_copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read},
        std::pair{own_copy, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read}}) {
    SCOPED_TRACE(planted.string());
    Plant(planted, perms);
    EXPECT_TRUE(diagnosis::CollectDiagnosis(run_, kArchive, {}));
    EXPECT_FALSE(WasLoaded(planted));
  }

  // A run folder that others may change gets no copy loaded either.
  fs::permissions(Host(kRun), fs::perms::others_all, fs::perm_options::add);
  EXPECT_FALSE(diagnosis::CollectDiagnosis(run_, L"second.7z", {}));
  EXPECT_EQ(Entries(Host(kRun)), (std::set<std::string>{"CorvaneDiagnosis-1.7z"}));

  // The application's copy that only administrators can change is the one taken.
  fs::permissions(own_copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  EXPECT_FALSE(diagnosis::CollectDiagnosis(run_, L"third.7z", {}));  // not a 7-Zip library
  EXPECT_TRUE(WasLoaded(own_copy));
}

TEST_F(DiagnosisPackTest, RunFolderSwappedForALinkGetsNothingWritten) {
  Write(Host(MultiInst::GetTempDir(TempSubDir::kRoot)) / "launcher.log", "launcher log");
  const fs::path outside = Host(L"C:\\outside");
  SwapForLink(kRun, outside);

  EXPECT_FALSE(diagnosis::CollectDiagnosis(run_, kArchive, {}));

  EXPECT_TRUE(fs::is_empty(outside));
}

// What stops the writes into a work folder while it is filled: the folder swapped for a link to
// another (nothing is written through it), or the run being stopped.
TEST_F(DiagnosisPackTest, WorkFolderTakesNoWritesOnceSwappedOrStopped) {
  Write(Host(MultiInst::GetTempDir(TempSubDir::kRoot)) / "launcher.log", "launcher log");
  Write(Host(L"C:\\Windows\\System32\\winevt\\Logs\\Application.evtx"), "ElfFile");
  Write(Host(L"C:\\extra.txt"), "extra");
  const fs::path outside = Host(L"C:\\outside");
  for (const bool swapped : {true, false}) {
    SCOPED_TRACE(swapped ? "swapped" : "stopped");
    const std::wstring work = swapped ? L"C:\\work-swapped" : L"C:\\work-stopped";
    ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
    std::stop_source stop;
    diagnosis::PackFolder folder(work, stop.get_token());
    if (swapped) {
      SwapForLink(work, outside);
    } else {
      stop.request_stop();
    }

    diagnosis::WriteDiagnosisLog(folder);
    diagnosis::ExportEventLogs(folder);
    diagnosis::CollectTempLogs(folder);
    diagnosis::CopyExtraFiles({L"C:\\extra.txt"}, folder);

    EXPECT_TRUE(fs::is_empty(swapped ? outside : Host(work)));
  }
}

}  // namespace
