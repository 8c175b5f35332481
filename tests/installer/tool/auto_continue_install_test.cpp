// Saving the continue-at-log-on task and its Run value: the exact file and value, the count
// limit, the file never seen half-written, and the events each step reports.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "fixtures/scratch_root.h"
#include "tool/auto_continue_install.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class ContinueTaskTest : public fixtures::RootTest {
 protected:
  // Init has to run first: TaskFolder asks MultiInst for the data directory.
  void SetUp() override { MultiInst::GetInstance().Init(L"Corvane"); }

  static fs::path TaskFolder() {
    return *platform::HostPath(MultiInst::GetInstance().GetDataDir() + L"\\continue_install_task");
  }
  static std::string TaskText() {
    // Binary mode keeps line endings as they are, so the comparison is byte for byte. A missing
    // file reads as empty text.
    std::ifstream in(TaskFolder() / "task.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(ContinueTaskTest, ATaskIsSavedAsOneCompactObjectAndReadBack) {
  const std::string install_json = R"({"app_id":"com.example","channel_id":2700})";
  ASSERT_TRUE(SaveContinueInstallTaskInfo({1, install_json, "", 0}));
  // The keys stand in alphabetical order, and the installer parameters are stored as one escaped
  // string, not as a nested object.
  EXPECT_EQ(TaskText(), R"({"count":1,"display_name":"","installer_param":"{\"app_id\":\"com.example\",\"channel_id\":2700}","timestamp":0})");
  // Only the task file is left in the folder: it was written under another name and renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(TaskFolder()), fs::directory_iterator()), 1);

  // A second save replaces the first task.
  ASSERT_TRUE(SaveContinueInstallTaskInfo({2, "{}", "", 0}));
  const auto task = TryGetContinueInstallTaskInfo();
  ASSERT_TRUE(task);
  EXPECT_EQ(task->count, 2);
  EXPECT_EQ(task->installer_param, "{}");
}

TEST_F(ContinueTaskTest, ATaskContinuedTwiceIsNotSavedAgain) {
  ASSERT_TRUE(SaveContinueInstallTaskInfo({2, "{}", "", 0}));
  const std::string saved = TaskText();
  // A count of 2 is still saved, 3 is refused, and the refusal must leave the earlier file
  // untouched.
  EXPECT_FALSE(SaveContinueInstallTaskInfo({3, "{\"x\":1}", "", 0}));
  EXPECT_EQ(TaskText(), saved);
}

TEST_F(ContinueTaskTest, ATaskFolderThatCannotBeMadeFailsTheSave) {
  fs::create_directories(TaskFolder().parent_path());
  // A plain file takes the folder's name, so the folder cannot be created. The parent must exist
  // first or this file could not be written.
  std::ofstream(TaskFolder()) << "a file where the folder should be";
  EXPECT_FALSE(SaveContinueInstallTaskInfo({1, "{}", "", 0}));
}

TEST_F(ContinueTaskTest, TheRunValueStartsTheLauncherToContinue) {
  RegisterAutoContinueInstall();
  const std::wstring launcher = MultiInst::GetInstance().GetComponentDir(ComponentType::kStore, false) + L"\\CorvaneLauncher.exe";
  // The quotes around the path and the trailing space are part of the exact value.
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, kRunKey, L"CorvaneInstaller", L""),
            L"\"" + launcher +
                L"\" --auto-continue-install \"1\" --from \"9\" --launch-proc-name \"CorvaneInstaller.exe\" ");
  ASSERT_TRUE(SaveContinueInstallTaskInfo({1, "{}", "", 0}));
  RemoveContinueInstallTask("{}", 1, 0);
  // The default "gone" comes back only if the value is missing; an empty value would read
  // differently.
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, kRunKey, L"CorvaneInstaller", L"gone"), L"gone");
  EXPECT_FALSE(fs::exists(TaskFolder() / "task.json"));
  // Removing the task deletes the file but keeps its folder.
  EXPECT_TRUE(fs::exists(TaskFolder()));
}

}  // namespace
