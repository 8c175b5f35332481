// The whole diagnosis pack: a described product with logs in its usual places becomes one 7z
// archive that outside tools list and read; without a 7-Zip library nothing is left behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <string>

#include "common/feedback/diagnosis.h"
#include "common/base/file_helper.h"
#include "common/config/multi_inst.h"
#include "feedback_fixture.h"
#include "fixtures/child_process.h"

namespace {

namespace fs = std::filesystem;

class DiagnosisPackTest : public FeedbackTest {
 protected:
  void SetUp() override {
    FeedbackTest::SetUp();
    archive_ = JoinPath(MultiInst::GetTempDir(TempSubDir::kRoot), L"CorvaneDiagnosis-1.7z");
  }

  // The names that an outside tool lists, one per line of its output (after `prefix`, if given).
  static std::set<std::string> Names(const std::string& output, const std::string& prefix = "") {
    std::set<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(prefix)) names.insert(line.substr(prefix.size()));
    return names;
  }

  std::wstring archive_;
};

TEST_F(DiagnosisPackTest, PackHoldsTheLogAndTaggedCopiesThatOutsideToolsRead) {
  WriteSevenZipLibrary();
  const MultiInst& product = MultiInst::GetInstance();
  const fs::path temp = Host(MultiInst::GetTempDir(TempSubDir::kRoot));
  // This process's own log starts in that file: let its first lines land before it is replaced.
  for (int i = 0; i < 1000 && Read(temp / "corvane_install.log").find("log start") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Write(temp / "corvane_install.log", "install log");
  Write(temp / "launcher.log", "launcher log");
  Write(Host(JoinPath(product.GetDataDir(), L"Component")) / "Engine" / "logs" / "setup.log", "setup");
  const fs::path application = Host(product.GetComponentDir(ComponentType::kStore, true));
  Write(application / "10.0.0.123" / "logs" / "app.log", "app");
  Write(application / "1.2.3" / "logs" / "old.log", "not a version folder");
  Write(Host(product.GetAppDir()) / "logs" / "p.log", "pirel");
  Write(Host(L"C:\\Windows\\System32\\winevt\\Logs\\Application.evtx"), "ElfFile");
  Write(Host(L"C:\\extra.txt"), "extra");
  Write(Host(archive_), "an older pack that is replaced");

  ASSERT_TRUE(diagnosis::CollectDiagnosis(archive_, {L"C:\\extra.txt"}));

  const std::set<std::string> expected = {"diagnosis.log",
                                          "Application.evtx",
                                          "[temp-install]corvane_install.log",
                                          "[temp-launcher]launcher.log",
                                          "[setup-Engine]setup.log",
                                          "[corvane-10.0.0.123]app.log",
                                          "[pirel]p.log",
                                          "extra.txt"};
  const std::string path = Host(archive_).string();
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
  EXPECT_FALSE(fs::exists(Host(diagnosis::WorkFolderOf(archive_))));
}

TEST_F(DiagnosisPackTest, WithoutSevenZipNothingIsLeftBehind) {
  Write(Host(MultiInst::GetTempDir(TempSubDir::kRoot)) / "corvane_install.log", "install log");

  EXPECT_FALSE(diagnosis::CollectDiagnosis(archive_, {}));

  EXPECT_FALSE(fs::exists(Host(archive_)));
  EXPECT_FALSE(fs::exists(Host(diagnosis::WorkFolderOf(archive_))));
}

}  // namespace
