// The product's registrations with Windows as outside readers see them: registry values (reg.exe
// and the registry helpers), the shortcuts (lnkinfo), the firewall rule (its stored text), and
// the start toast (the journal).
#include <gtest/gtest.h>

#include <netfw.h>
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "common/config/multi_inst.h"
#include "common/config/once_mark.h"
#include "common/config/registry_helper.h"
#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"
#include "global_config.h"
#include "impl/firewall_rule.h"
#include "impl/shortcuts.h"
#include "impl/windows_registrations.h"
#include "toast/system_toast.h"
#include "win32/journal.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;

// Spelled out here and not asked of MultiInst, so a change in the computed install path makes
// these tests fail.
const std::wstring kAppDir = L"C:\\Program Files\\Halvex\\Corvane\\Application";
const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::wstring kRulesKey =
    L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";

// The input is closed so that a tool reading it sees its end. All output is read before waiting,
// because a child that fills the pipe would block and never exit. A non-zero exit fails the test
// and shows the output.
std::string RunTool(const std::vector<std::string>& argv) {
  fixtures::ChildProcess child(argv);
  child.CloseInput();
  std::string output = child.ReadToEnd();
  EXPECT_EQ(child.Wait(30000), 0) << output;
  return output;
}

// The fixed locale keeps lnkinfo's labels in English and its text in UTF-8, which the string
// comparisons need. It is a host program, so it gets the host path of the link.
std::string LnkInfo(const std::wstring& link) {
  return RunTool({"/usr/bin/env", "LC_ALL=C.UTF-8", "/usr/bin/lnkinfo", platform::HostPath(link)->string()});
}

// The last TRUE creates the folder if it is missing, so a test can use the path at once.
std::wstring Folder(int csidl) {
  wchar_t folder[MAX_PATH] = {};
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, csidl, TRUE));
  return folder;
}

// The marker sets a missing value apart from one that exists but is empty.
std::wstring Read(HKEY hive, const std::wstring& key, const std::wstring& value = L"") {
  return registry::ReadString(hive, key, value, L"<none>");
}

class RegistrationsTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    MultiInst::GetInstance().Init(L"Corvane");
    // S_OK is demanded because S_FALSE would mean that COM was already initialised on this thread.
    // TearDown gives back exactly one initialisation, so a test that changes COM must end with one
    // in place.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override { CoUninitialize(); }
  // A failed ASSERT here leaves this helper and not the calling test, which goes on with the
  // failure recorded.
  static void SetClientType(std::int32_t type) { ASSERT_TRUE(MultiInst::SetClientType(type)); }
};

TEST_F(RegistrationsTest, UninstallEntryAndUrlProtocolInBothModes) {
  // The two modes have separate keys, so the second call must not overwrite the first. Their
  // uninstall commands differ just in the last number, 2 for Corvane and 1 for Corvane-ms.
  RegisterUninstallEntry(L"3.2.1.0", false);
  RegisterUninstallEntry(L"3.2.1.0", true);
  const std::wstring uninstaller = kAppDir + L"\\Uninstall.exe";
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kUninstall + L"Corvane", L"UninstallString"),
            L"\"" + uninstaller + L"\" --oem-uninstall=0 --uninstall-entry=2");
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kUninstall + L"Corvane-ms", L"UninstallString"),
            L"\"" + uninstaller + L"\" --oem-uninstall=0 --uninstall-entry=1");
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kUninstall + L"Corvane-ms", L"DisplayName"), L"Halvex Kio-移动应用引擎");
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kUninstall + L"Corvane", L"Publisher"), L"Halvex科技有限公司");
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kUninstall + L"Corvane", L"DisplayIcon"), uninstaller);

  // HKCR is the merged view of the machine's and the user's classes, so this shows what Windows
  // would resolve, whichever hive holds it. The /s switch also prints the subkeys.
  const std::string protocol = RunTool({(fixtures::BuildDir() / "platform/tools/reg.exe").string(), "query", "HKCR\\Corvane", "/s"});
  const std::string launcher = "C:\\Program Files\\Halvex\\Corvane\\Application\\CorvaneLauncher.exe";
  // In the icon value, ",1" is the index of the icon inside the program. The command quotes the
  // launcher because its path has spaces, and %1 is replaced by the opened URL.
  for (const std::string& expected : {std::string("(Default)    REG_SZ    Corvane class"), "URL Protocol    REG_SZ    " + launcher,
                                      "(Default)    REG_SZ    " + launcher + ",1",
                                      "(Default)    REG_SZ    \"" + launcher + "\" \"%1\""})
    EXPECT_NE(protocol.find(expected), std::string::npos) << expected << "\n" << protocol;
}

TEST_F(RegistrationsTest, ApkAssociationOnlyForItsClientTypesAndNotifiesOnlyOnChange) {
  // These types must return false and leave the .apk key unwritten; types 0 and 2 below are the
  // ones that register.
  for (std::int32_t type : {1, 3, 4}) {
    SetClientType(type);
    EXPECT_FALSE(RegisterApkAssociation()) << type;
  }
  EXPECT_EQ(Read(HKEY_CURRENT_USER, L"Software\\Classes\\.apk"), L"<none>");

  SetClientType(0);
  EXPECT_TRUE(RegisterApkAssociation());
  // The space after "%1" is part of the stored command, and the comparison is exact.
  const std::wstring command = L"\"" + kAppDir +
                               L"\\CorvaneLauncher.exe\" --from \"13\" --launch-proc-name \"CorvaneStore.exe\" "
                               L"--local-install \"%1\" ";
  for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    EXPECT_EQ(Read(hive, L"Software\\Classes\\.apk"), L"Corvane.apk");
    EXPECT_EQ(Read(hive, L"Software\\Classes\\Corvane.apk\\DefaultIcon"), kAppDir + L"\\apk.ico");
    EXPECT_EQ(Read(hive, L"Software\\Classes\\Corvane.apk\\shell\\open\\command"), command);
    EXPECT_EQ(Read(hive, L"Software\\Classes\\Corvane.apk\\shell\\使用Halvex Kio打开\\command"), command);
  }
  // Both hives were written, yet the shell is told of the change once.
  EXPECT_EQ(platform::journal::Read("shell_change_notify").size(), 1u);

  // Already pointing at the ProgId: no notice, the other keys written again.
  registry::WriteString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Corvane.apk\\DefaultIcon", L"", L"stale");
  SetClientType(2);
  EXPECT_TRUE(RegisterApkAssociation());
  // The journal keeps the notice from the first call, so an unchanged count means the second call
  // sent none.
  EXPECT_EQ(platform::journal::Read("shell_change_notify").size(), 1u);
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Corvane.apk\\DefaultIcon"), kAppDir + L"\\apk.ico");
}

TEST_F(RegistrationsTest, ShortcutsPointAtTheLauncherAndReplaceOldLinks) {
  SetClientType(4);
  const std::wstring desktop_link = Folder(CSIDL_DESKTOP) + L"\\Kio：小游戏盒子.lnk";
  fs::create_directories(platform::HostPath(desktop_link)->parent_path());
  // Something that is not a link already has the name, so creation has to replace the file and not
  // fail or leave it.
  std::ofstream(*platform::HostPath(desktop_link)) << "an old file";
  CreateDesktopShortcut();
  // The 4 given here comes back as --from "4" in the programs link, while the desktop link made
  // under the same client type says "2".
  ASSERT_TRUE(CreateShortcut(WriteProgramsLink, 4));

  const std::string desktop = LnkInfo(desktop_link);
  // The line break at the end makes the whole path count; without it a longer path with the same
  // beginning would match too.
  EXPECT_NE(desktop.find("Local path\t\t\t: C:\\Program Files\\Halvex\\Corvane\\Application\\CorvaneLauncher.exe\n"),
            std::string::npos) << desktop;
  EXPECT_NE(desktop.find("Command line arguments\t\t: --from \"2\" --launch-proc-name \"CorvaneStore.exe\" \n"),
            std::string::npos) << desktop;
  // The programs link keeps the general name although client type 4 gives the desktop link another
  // one.
  const std::string programs = LnkInfo(Folder(CSIDL_COMMON_PROGRAMS) + L"\\Halvex Kio-畅玩手机软件游戏.lnk");
  EXPECT_NE(programs.find("Command line arguments\t\t: --from \"4\" --launch-proc-name \"CorvaneStore.exe\" \n"),
            std::string::npos) << programs;
  // The remembered name is the desktop link's, without its extension, and the programs link made
  // afterwards does not replace it.
  EXPECT_EQ(Read(HKEY_CURRENT_USER, MultiInst::GetInstance().GetEnvKey() + L"\\Values", L"LastLnk"), L"Kio：小游戏盒子");
  EXPECT_TRUE(OnceMark(L"pckio.sdk.desktop_link.mark").IsSet());
  EXPECT_TRUE(fs::is_directory(*platform::HostPath(kAppDir))) << "the launcher's folder is made by the lookup";

  // The name follows the current client type at each call, so changing the type is enough to get
  // the general name.
  SetClientType(1);
  EXPECT_EQ(GetDesktopLinkName(), L"Halvex Kio-畅玩手机软件游戏");
}

TEST_F(RegistrationsTest, FirewallRuleIsMadeRefreshedAndRemoved) {
  CoUninitialize();  // the rule operations set up their own multithreaded COM
  // Reads the stored rule texts straight from the registry, past the COM interface that wrote
  // them. A missing key gives an empty list, the same as no rules.
  const auto rules = [] {
    std::vector<std::wstring> texts;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRulesKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return texts;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      // Both sizes are overwritten by each call with the length found, so they must start again at
      // full capacity for every value.
      DWORD name_size = 256, type = 0;
      BYTE data[4096];
      DWORD data_size = sizeof data;
      if (RegEnumValueW(key, i, name, &name_size, nullptr, &type, data, &data_size) != ERROR_SUCCESS) break;
      texts.emplace_back(reinterpret_cast<const wchar_t*>(data));
    }
    RegCloseKey(key);
    return texts;
  };
  AddFirewallRule(L"Corvane Installer", L"C:\\old\\CorvaneInstaller.exe");
  ASSERT_EQ(rules().size(), 1u);
  // An existing rule is pointed at the running program and enabled, not duplicated.
  {
    // A block of its own for COM: the thread joins the multithreaded apartment as the rule
    // operations do, and both interfaces are released before COM is closed.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    INetFwRules* all = GetFirewallRules();
    ASSERT_NE(all, nullptr);
    INetFwRule* rule = FindFirewallRule(all, L"Corvane Installer");
    ASSERT_NE(rule, nullptr);
    // Switched off by hand so that Active=TRUE further down can come only from the second
    // AddFirewallRule.
    rule->put_Enabled(VARIANT_FALSE);
    rule->Release();
    all->Release();
    CoUninitialize();
  }
  AddFirewallRule(L"Corvane Installer", L"D:\\Downloads\\CorvaneInstaller.exe");
  const auto texts = rules();
  ASSERT_EQ(texts.size(), 1u);
  // The closing bar ends the field, so a longer path would not match. One rule with the new path
  // means the old path was replaced.
  EXPECT_NE(texts[0].find(L"App=D:\\Downloads\\CorvaneInstaller.exe|"), std::wstring::npos) << texts[0];
  EXPECT_NE(texts[0].find(L"Active=TRUE"), std::wstring::npos) << texts[0];
  EXPECT_NE(texts[0].find(L"Action=Allow"), std::wstring::npos) << texts[0];
  RemoveFirewallRule(L"Corvane Installer");
  EXPECT_TRUE(rules().empty());
  RemoveFirewallRule(L"Corvane Installer");  // none left: nothing happens
  // Restores the state from SetUp, so that TearDown's CoUninitialize has an initialisation to
  // match.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
}

TEST_F(RegistrationsTest, StartToastSetsUpOnceAndShowsEachToast) {
  ShowToast(L"Halvex Kio开始下载", L"second");
  ShowToast(L"again", L"second");
  const auto toasts = platform::journal::Read("toast_shown");
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[0]["lines"], (nlohmann::json{"Halvex Kio开始下载", "second"}));
  EXPECT_EQ(toasts[0]["app_name"], "Halvex Kio安装器");
  EXPECT_EQ(toasts[0]["audio_path"], "ms-winsoundevent:Notification.Default");
  // The two toasts share one initialisation, so the setup has to be remembered between calls.
  EXPECT_EQ(platform::journal::Read("toast_initialized").size(), 1u);
}

}  // namespace
