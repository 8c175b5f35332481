// The product environment, settings switches and one-time marks over the root's registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

#include "common/config/multi_inst.h"
#include "common/config/once_mark.h"
#include "common/config/registry_helper.h"
#include "common/config/settings_switch.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

constexpr wchar_t kBase[] = L"SOFTWARE\\Halvex\\Corvane";

class ProductEnvironmentTest : public fixtures::RootTest {
 protected:
  // The environment is one object shared by all tests in the process, so it is initialised again
  // for each test's root.
  void SetUp() override { MultiInst::GetInstance().Init(L"Corvane"); }
  MultiInst& env() { return MultiInst::GetInstance(); }
};

TEST_F(ProductEnvironmentTest, VersionRule) {
  struct Case {
    const wchar_t* user;
    const wchar_t* machine;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {nullptr, L"3.1.0.5", L"3.1.0.5"},
      {L"3.2.0.0", L"3.1.0.5", L"3.2.0.0"},
      {L"1.0.0.0", nullptr, L"1.0.0.0"},
      {L"..\\..\\..\\Windows", L"3.1.0.5", L"3.1.0.5"},  // not a version: the machine value counts
      {L"1.2.3.4.5", nullptr, L"1.0.0.0"},
      {L"7", nullptr, L"7"},
      {nullptr, L"..\\..\\Windows", L"1.0.0.0"},  // the machine value follows the same rule
      {L"x", L"3.1.0.5 ", L"1.0.0.0"},
      {L"1.0.0.0", L"3.1", L"3.1"},
  };
  for (const auto& c : cases) {
    // A null in a row means the value is absent, so both hives must be cleared or the previous
    // row's versions would answer.
    registry::DeleteTree(HKEY_CURRENT_USER, kBase);
    registry::DeleteTree(HKEY_LOCAL_MACHINE, kBase);
    if (c.user) registry::WriteString(HKEY_CURRENT_USER, kBase, L"Version", c.user);
    if (c.machine) registry::WriteString(HKEY_LOCAL_MACHINE, kBase, L"Version", c.machine);
    EXPECT_EQ(env().GetMainVersion(), c.expected) << (c.user ? c.user : L"-");
  }
  // A version stored as a number instead of a string counts as absent. The machine key is removed
  // so that the last row's 3.1 cannot step in.
  registry::WriteQword(HKEY_CURRENT_USER, kBase, L"Version", 5);
  registry::DeleteTree(HKEY_LOCAL_MACHINE, kBase);
  EXPECT_EQ(env().GetMainVersion(), L"1.0.0.0");
}

TEST_F(ProductEnvironmentTest, FoldersAndKeys) {
  EXPECT_EQ(env().GetRegistryKey(ComponentType::kStore), L"SOFTWARE\\Halvex\\Corvane\\Corvane");
  EXPECT_EQ(env().GetRegistryKey(ComponentType::kEngine), L"SOFTWARE\\CorvaneBox");
  // This type has no key name of its own, so the result is the base key with a bare trailing
  // backslash.
  EXPECT_EQ(env().GetRegistryKey(ComponentType::kReserved9), L"SOFTWARE\\Halvex\\Corvane\\");
  EXPECT_EQ(env().GetComponentVersionDir(ComponentType::kStore, false),
            L"C:\\Program Files\\Halvex\\Corvane\\Application\\1.0.0.0");
  EXPECT_EQ(env().GetComponentDir(ComponentType::kEngine, false), L"C:\\Program Files\\CorvaneBox");
  EXPECT_TRUE(env().GetComponentVersionDir(ComponentType::kPirelEngine, true).empty());
  const std::wstring root = env().GetUserDataPath(UserDataDir::kRoot, false);
  EXPECT_EQ(root.back(), L'\\');
  // The suffix is 32 characters long, so finding it at size minus 32 means that the path ends with
  // it.
  EXPECT_EQ(root.rfind(L"\\AppData\\Roaming\\Halvex\\Corvane\\"), root.size() - 32);
  // Cutting at root's last character keeps its backslash, which shows that this path is the root
  // followed by "..".
  EXPECT_EQ(env().GetUserDataPath(UserDataDir::kMaker, false).substr(root.size() - 1), L"\\..");
  const std::wstring temp = MultiInst::GetTempDir(TempSubDir::kRoot);
  EXPECT_EQ(temp.substr(temp.size() - 16), L"\\Halvex\\Corvane\\");
  EXPECT_TRUE(std::filesystem::is_directory(*platform::HostPath(temp)));
}

TEST_F(ProductEnvironmentTest, ClientTypeAndChannel) {
  EXPECT_EQ(MultiInst::GetClientType(), -1);
  registry::WriteQword(HKEY_LOCAL_MACHINE, kBase, L"ClientType", 4);
  EXPECT_EQ(MultiInst::GetClientType(), 4);
  // The user value overrides the machine's 4 even though it is 0, so zero counts as a real setting
  // and not as a missing one.
  registry::WriteQword(HKEY_CURRENT_USER, kBase, L"ClientType", 0);
  EXPECT_EQ(MultiInst::GetClientType(), 0);
  EXPECT_TRUE(MultiInst::SetClientType(-1));
  // The -1 is widened with its sign to 64 bits, so all bits are set, and it goes to the machine
  // hive.
  EXPECT_EQ(registry::ReadQword(HKEY_LOCAL_MACHINE, kBase, L"ClientType", 0), ~0ull);
  EXPECT_EQ(env().GetChannelId(), 2000);
}

TEST_F(ProductEnvironmentTest, ClientInstalledNeedsVersionAndBothPrograms) {
  registry::WriteString(HKEY_CURRENT_USER, L"SOFTWARE\\Halvex\\Corvane\\Corvane", L"Version", L"3.1.0.0");
  const auto dir = *platform::HostPath(env().GetComponentVersionDir(ComponentType::kStore, true));
  std::ofstream(dir / "CorvaneStore.exe") << "x";
  // One of the two programs is not enough, even with the version registered; adding the second
  // turns the answer to true.
  EXPECT_FALSE(env().IsClientInstalled());
  std::ofstream(dir / "Corvane.exe") << "x";
  EXPECT_TRUE(env().IsClientInstalled());
}

TEST_F(ProductEnvironmentTest, SwitchesAndMarks) {
  EXPECT_EQ(GetAppStoreAutoStartSwitch(), 1);
  // Reading gives 0 after 2 is stored, so the getter does not hand back the raw number. Storing
  // also leaves the one-time mark checked below.
  SetAppStoreAutoStartSwitch(2);
  EXPECT_EQ(GetAppStoreAutoStartSwitch(), 0);
  EXPECT_TRUE(OnceMark(L"bugfix.switch.autostart.mark").IsSet());
  // This value is not zero, but its low 32 bits are, and the switch must read as 0.
  registry::WriteQword(HKEY_CURRENT_USER, env().GetStoreSettingsKey(), L"PreDownloadSwitch", 1ull << 32);
  EXPECT_EQ(GetPreDownloadSwitch(), 0);

  // The raw registry API is used to store a DWORD, where the helper calls above write strings and
  // QWORDs. A DWORD of 1 must not count as a set mark, and Set must still work over it.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Halvex\\Corvane\\Mark", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  RegSetValueExW(key, L"m", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);
  const OnceMark mark(L"m");
  EXPECT_FALSE(mark.IsSet());
  EXPECT_TRUE(mark.Set());
  EXPECT_TRUE(mark.IsSet());
}

}  // namespace
