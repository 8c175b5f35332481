// Repair runs of the Reinstall engine on a machine whose store client is installed but not
// complete: what the switch to normal mode restores, and a switch that fails.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "engine_fixture.h"
#include "impl/normal_mode.h"
#include "impl/reinstall.h"
#include "win32/system_root.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;

fs::path Host(const std::wstring& path) { return *platform::HostPath(path); }

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so an expected empty result would not prove that the file exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ReinstallTest : public EngineTest {
 protected:
  // A store client of version 5.0.1.2 whose UI library is missing, with its backup in place.
  void SetUp() override {
    EngineTest::SetUp();
    const MultiInst& env = MultiInst::GetInstance();
    // The install path lies in the machine hive under kOther, while the version and brand code lie
    // in the user's hive under kStore.
    registry::WriteString(HKEY_LOCAL_MACHINE, env.GetRegistryKey(ComponentType::kOther), L"InstallPath",
                          L"C:\\Program Files\\Halvex\\Corvane");
    registry::WriteString(HKEY_CURRENT_USER, env.GetRegistryKey(ComponentType::kStore), L"Version", L"5.0.1.2");
    registry::WriteQword(HKEY_CURRENT_USER, env.GetRegistryKey(ComponentType::kStore), L"BrandCode", 10);
    // The streams below do not create folders, so the directory must exist once this call returns.
    app_dir_ = Host(env.GetComponentVersionDir(ComponentType::kStore, true));
    for (const char* file : {"CorvaneStore.exe", "Corvane.exe"}) std::ofstream(app_dir_ / file) << "program";
    MultiInst::SetClientType(0);
    GlobalConfig::Instance().install_config.Update([](InstallConfig& install) {
      // Both links are asked for by default; the test without a backup turns them off again.
      install.create_desktop_link = 1;
      install.create_start_menu_link = 1;
      install.pullup_type = 2;
      install.corvane_main_version = "5.0.1.2";
    });
    // A failure here skips the test body, so no test runs against an installation that counts as
    // complete.
    ASSERT_TRUE(NeedsReinstall());
  }

  fs::path app_dir_;
};

TEST_F(ReinstallTest, RepairRestoresLibraryLinksAssociationAndUninstallEntry) {
  fs::create_directories(Host(GetStoreUiBackupPath()).parent_path());
  std::ofstream(Host(GetStoreUiBackupPath()), std::ios::binary) << "ui library bytes";
  Reinstall engine(front_);
  EXPECT_EQ(engine.Main(), 0);
  // The whole list is compared, so an extra state such as an error, or a different order, fails
  // the test.
  EXPECT_EQ(front_->Codes(), (std::vector<std::int32_t>{kStateStart, kStateInstallStart, kStateInstallEnd, kStateComplete}));
  EXPECT_EQ(ReadFile(app_dir_ / "store_ui_dll.dll"), "ui library bytes");
  wchar_t desktop[MAX_PATH], programs[MAX_PATH];
  // FALSE means the lookup does not create the folders, so the repair itself must have made them
  // along with the links.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOP, FALSE));
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, programs, CSIDL_COMMON_PROGRAMS, FALSE));
  EXPECT_TRUE(fs::exists(Host(std::wstring(desktop) + L"\\Halvex Kio-畅玩手机软件游戏.lnk")));
  EXPECT_TRUE(fs::exists(Host(std::wstring(programs) + L"\\Halvex Kio-畅玩手机软件游戏.lnk")));
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, L"Software\\Classes\\.apk", L"", L""), L"Corvane.apk");
  EXPECT_EQ(registry::ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane",
                                 L"DisplayVersion", L""),
            L"5.0.1.2");
  EXPECT_EQ(GlobalConfig::Instance().install_error_code, 0);
}

TEST_F(ReinstallTest, NoBackupLeavesAnEmptyLibraryAndCompletes) {
  GlobalConfig::Instance().install_config.Update([](InstallConfig& install) {
    install.create_desktop_link = 0;
    install.create_start_menu_link = 0;
  });
  Reinstall engine(front_);
  EXPECT_EQ(engine.Main(), 0);
  EXPECT_EQ(engine.State(), kStateComplete);
  // This has to stop the test if the file is missing, because file_size throws in that case.
  ASSERT_TRUE(fs::exists(app_dir_ / "store_ui_dll.dll"));
  EXPECT_EQ(fs::file_size(app_dir_ / "store_ui_dll.dll"), 0u);
  wchar_t desktop[MAX_PATH];
  // TRUE creates the desktop folder if needed, since is_empty throws on a path that does not
  // exist.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOP, TRUE));
  EXPECT_TRUE(fs::is_empty(Host(desktop)));
}

// A library that can be neither copied nor made: the run records an error and ends in 100 with a
// non-zero code, keeping the installation's registry keys.
TEST_F(ReinstallTest, FailedSwitchEndsWithAnErrorCodeAndKeepsTheKeys) {
  // A directory with the library's name blocks both ways out: no file can be copied over it, and
  // it cannot be opened for writing.
  fs::create_directories(app_dir_ / "store_ui_dll.dll");
  Reinstall engine(front_);
  EXPECT_EQ(engine.Main(), kExpectedFileMissing);
  EXPECT_EQ(engine.State(), kStateError);
  // The message is the bare file name, without the folder, and Main's return value carries the
  // reason.
  EXPECT_EQ(GlobalConfig::Instance().error_message.Get(), "store_ui_dll.dll");
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, MultiInst::GetInstance().GetRegistryKey(ComponentType::kStore),
                                 L"Version", L""),
            L"5.0.1.2");
}

TEST(StoreShowOptionsTest, KeysOnlyWhenPresent) {
  EXPECT_EQ(StoreShowOptions{}.ToJson().dump(), "{}");
  // The first initialiser is show_tray and the second show_main_window. The JSON library sorts
  // keys by name, so they come out the other way round.
  EXPECT_EQ((StoreShowOptions{true, false}.ToJson().dump()), R"({"show_main_window":false,"show_tray":true})");
}

}  // namespace
}  // namespace engine_test
