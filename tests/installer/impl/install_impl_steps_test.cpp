// The engine's own installation steps on real archives from the test back end: a whole run that
// downloads, verifies, unpacks, runs each Setup.exe (the process peer, recording its command line)
// and registers the product; the options a setup gets; archives that must not install (hostile
// entries, truncated, changed after the download, missing files); repeated installs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "common/config/multi_inst.h"
#include "common/config/oem_table.h"
#include "common/process/process_helper.h"
#include "common/config/registry_helper.h"
#include "engine_fixture.h"
#include "fixtures/child_process.h"
#include "fixtures/seven_zip_archive.h"
#include "fixtures/wait_until.h"
#include "win32/system_root.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using fixtures::ArchiveEntry;
using nlohmann::json;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

fs::path Host(const std::wstring& windows_path) { return *platform::HostPath(windows_path); }

// What reg.exe prints for a key (recursively).
std::string RegQuery(const std::string& key) {
  fixtures::ChildProcess reg({(fixtures::BuildDir() / "platform/tools/reg.exe").string(), "query", key, "/s"});
  reg.CloseInput();
  std::string output = reg.ReadToEnd();
  reg.Wait(30000);
  return output;
}

class InstallStepsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Configure(0);
    GlobalConfig& config = GlobalConfig::Instance();
    config.install_dir.Set(L"C:\\Program Files\\Halvex\\Corvane");
    config.install_ui = 0;
    config.ctrl_flags = 0;
    config.install_config.Update([](InstallConfig& install) { install.auto_start_market = 1; });
    config.error_message.Set("");
  }

  // The files of a component: the process peer as its Setup.exe, and for the store client the
  // files its integrity check wants.
  static std::vector<ArchiveEntry> ComponentFiles(bool store) {
    std::vector<ArchiveEntry> entries = {{"Setup.exe", ReadFile(PROCESS_PEER), ArchiveEntry::Kind::kFile, 0755},
                                         {"data/payload.bin", std::string(70000, 'p')}};
    if (store) {
      entries.push_back({"CorvaneLauncher.exe", "launcher"});
      entries.push_back({"Uninstall.exe", "uninstaller"});
      entries.push_back({"resources/icon/apk.ico", "icon"});
    }
    return entries;
  }

  // Serves an archive of `entries` as component `name` and returns its list entry.
  json ServeEntries(const std::string& name, int type, const std::vector<ArchiveEntry>& entries) {
    const fs::path folder = root_.Path() / "archives";
    fs::create_directories(folder);
    fixtures::WriteSevenZip(folder / (name + ".7z"), entries);
    return ServeFile(name, type, folder / (name + ".7z"));
  }
  json ServeFile(const std::string& name, int type, const fs::path& file) {
    const std::string path = "/components/" + name + ".7z";
    Backend().SetDiskFile({path, file, std::nullopt});
    return fixtures::ComponentEntry(fixtures::DescribeArchive(file), type, name, Backend().Url(path));
  }

  // Options every started Setup.exe reads (one per line).
  void SetupOptions(const std::string& lines) {
    fs::create_directories(root_.Path() / "peer-options");
    std::ofstream(root_.Path() / "peer-options" / "Setup.exe") << lines;
  }
  // The command lines the setups reported, in no particular order.
  std::vector<std::string> SetupCommandLines() const {
    std::vector<std::string> lines;
    if (!fs::exists(root_.Path() / "peer-reports")) return lines;
    for (const auto& report : fs::directory_iterator(root_.Path() / "peer-reports"))
      if (report.path().extension() == ".json") lines.push_back(json::parse(ReadFile(report.path()))["command_line"]);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  std::unique_ptr<TestInstall> RealEngine() {
    auto engine = NewEngine();
    engine->real_steps = true;
    return engine;
  }

  static fs::path ComponentFolder(const std::string& name) {
    return Host(L"C:\\CorvaneData\\Component\\" + std::wstring(name.begin(), name.end()));
  }
  static fs::path StagedFolder(const std::string& name) {
    return Host(TestInstall::StagingRoot()) / name;
  }
  static bool NothingStaged() {
    const fs::path root = Host(TestInstall::StagingRoot());
    return !fs::exists(root) || fs::is_empty(root);
  }
  // Every file below `folder` with its bytes, by relative path.
  static std::map<std::string, std::string> Tree(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
    return files;
  }
  // The archive's files as bsdtar unpacks them.
  std::map<std::string, std::string> TreeByBsdtar(const fs::path& archive) {
    const fs::path out = root_.Path() / ("bsdtar-" + archive.stem().string());
    fs::create_directories(out);
    EXPECT_EQ(fixtures::RunTool({"bsdtar", "-xf", archive.string(), "-C", out.string()}).exit_code, 0);
    std::map<std::string, std::string> files = Tree(out);
    fs::remove_all(out);
    return files;
  }
};

TEST_F(InstallStepsTest, FullRunInstallsRegistersAndRunsEachSetup) {
  SetupOptions("--report\n");
  const json store = ServeEntries("CorvaneStore", 1, ComponentFiles(true));
  ReplyWith(ReplyBody({store, ServeEntries("CorvaneBox", 2, ComponentFiles(false))}));
  auto engine = RealEngine();
  ASSERT_EQ(engine->Main(), 0) << LogText();
  EXPECT_EQ(engine->State(), kStateComplete);

  // Unpacked whole, the setups started by full path with the options of a normal install.
  EXPECT_EQ(ReadFile(ComponentFolder("CorvaneStore") / "resources/icon/apk.ico"), "icon");
  EXPECT_EQ(ReadFile(ComponentFolder("CorvaneBox") / "data/payload.bin"), std::string(70000, 'p'));
  const std::string options = R"( --install "1" --no-create-desktop-link "1" --no-create-start-menu-link "1" )";
  EXPECT_EQ(SetupCommandLines(),
            (std::vector<std::string>{"C:\\CorvaneData\\Component\\CorvaneBox\\Setup.exe" + options,
                                      "C:\\CorvaneData\\Component\\CorvaneStore\\Setup.exe" + options}));
  // The archives went back to the component folder; 7-Zip's library stays in a folder only the
  // installer writes.
  EXPECT_EQ(fixtures::DescribeArchive(HostComponentDir() / "CorvaneStore.7z").md5, store["md5"]);
  const fs::path resources = Host(MultiInst::GetTempDir(TempSubDir::kInstallResources));
  EXPECT_TRUE(fs::exists(resources / "7za.dll"));
  struct stat folder {};
  ASSERT_EQ(stat(resources.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0755u);

  // Registry values as reg.exe shows them.
  const std::string product = RegQuery("HKLM\\SOFTWARE\\Halvex\\Corvane");
  for (const char* expected : {"InstallPath    REG_SZ    C:\\Program Files\\Halvex\\Corvane", "CorvaneData    REG_SZ    C:\\CorvaneData",
                               "ClientType    REG_QWORD    0x1", "ExperimentId    REG_SZ    exp-7", "Version    REG_SZ    3.2.1.0",
                               "CorvaneAutoStartSwitch    REG_QWORD    0x1"})
    EXPECT_NE(product.find(expected), std::string::npos) << expected << "\n" << product;
  const MultiInst& env = MultiInst::GetInstance();
  EXPECT_EQ(registry::ReadQword(HKEY_CURRENT_USER, env.GetRegistryKey(ComponentType::kStore), L"BrandCode", 9), 0u);
  const std::string uninstall = RegQuery("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane");
  EXPECT_NE(uninstall.find("DisplayName    REG_SZ    Halvex Kio"), std::string::npos) << uninstall;
  EXPECT_NE(uninstall.find("DisplayVersion    REG_SZ    3.2.1.0"), std::string::npos) << uninstall;
  EXPECT_NE(uninstall.find("\\Application\\Uninstall.exe\" --oem-uninstall=0 --uninstall-entry=2"), std::string::npos)
      << uninstall;
  const std::string protocol = RegQuery("HKCR\\Corvane");
  EXPECT_NE(protocol.find("URL Protocol    REG_SZ    C:\\Program Files\\Halvex\\Corvane\\Application\\CorvaneLauncher.exe"),
            std::string::npos)
      << protocol;
  EXPECT_EQ(engine->Steps(), (std::vector<std::string>{"SetPreRegistry", "ReleaseUnzipTool", "InstallComps",
                                                        "SetPostRegistry", "RegisterUninstall", "SetAutoStart"}));
}

TEST_F(InstallStepsTest, SetupOptionsFollowTheConfigurationAndAFailingSetupEndsWith3) {
  SetupOptions("--report\n--exit=0xC0000005\n");
  GlobalConfig& config = GlobalConfig::Instance();
  config.ctrl_flags = 2;
  config.install_config.Update([](InstallConfig& install) { install.auto_start_market = 0; });
  ReplyWith(ReplyBody({ServeEntries("CorvaneStore", 1, ComponentFiles(true))}));
  auto engine = RealEngine();
  EXPECT_EQ(engine->Main(), kComponentSetupFailed);
  EXPECT_EQ(engine->State(), kStateError);
  EXPECT_EQ(static_cast<std::uint32_t>(config.detail_code_0.load()), 0xC0000005u);
  EXPECT_TRUE(WaitLogged("execute setup fail, code: 3221225477"));
  EXPECT_EQ(SetupCommandLines(), (std::vector<std::string>{
                                     "C:\\CorvaneData\\Component\\CorvaneStore\\Setup.exe --install \"1\" --install-engine \"1\" "
                                     "--no-create-desktop-link \"1\" --no-create-service \"\" --no-create-start-menu-link \"1\" "}));
  EXPECT_EQ(config.current_component.Get(), "CorvaneStore");
  // A failed new install leaves no product key.
  EXPECT_EQ(registry::ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane", L"InstallPath", L"none"), L"none");
}

// A setup that outlives its limit is ended before the run fails, so nothing of it still runs
// while the failure path removes the new install's keys.
TEST_F(InstallStepsTest, ASetupPastItsTimeLimitIsEndedAndFailsWith3) {
  SetupOptions("--until=C:\\setup.release\n");
  ReplyWith(ReplyBody({ServeEntries("CorvaneBox", 2, ComponentFiles(false))}));
  auto engine = RealEngine();
  engine->setup_time_limit_ms_ = 300;
  EXPECT_EQ(engine->Main(), kComponentSetupFailed);
  const bool setup_running = FindProcessId(L"Setup.exe") != 0;
  std::ofstream(Host(L"C:\\setup.release")) << "";  // lets a setup that was left running go
  EXPECT_FALSE(setup_running);
  EXPECT_EQ(GlobalConfig::Instance().detail_code_0, static_cast<int>(ERROR_TIMEOUT));
  EXPECT_TRUE(WaitLogged("execute setup fail, timed out after 300 ms"));
  EXPECT_EQ(registry::ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane", L"InstallPath", L"none"), L"none");
}

// Archives whose entries would land outside their folder, and a cut one: nothing outside the
// component folder, no setup, InstallErrorCode 5 after three attempts. The setup in them is a
// small script that leaves a mark when it runs (the process peer would make each attempt slow).
enum class Hostile { kClimbs, kAbsolute, kLinkOut, kCut };

class HostileArchiveTest : public InstallStepsTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileArchiveTest, InstallsNothingOutsideAndFailsWith5) {
  const std::string outside = (fs::temp_directory_path() / ("corvane-install-escape-" + std::to_string(getpid()))).string();
  const fs::path setup_ran = root_.Path() / "setup-ran";
  const std::vector<ArchiveEntry> good = {{"Setup.exe", "#!/bin/sh\ntouch '" + setup_ran.string() + "'\n", ArchiveEntry::Kind::kFile, 0755},
                                          {"data/payload.bin", std::string(70000, 'p')}};
  std::vector<ArchiveEntry> entries = good;
  switch (GetParam()) {
    case Hostile::kClimbs: entries.push_back({"../x", "bad"}); break;
    case Hostile::kAbsolute: entries.push_back({outside + "/x", "bad"}); break;
    case Hostile::kLinkOut:
      entries.push_back({"l", outside, ArchiveEntry::Kind::kLink});
      entries.push_back({"l/x", "bad"});
      break;
    case Hostile::kCut: break;
  }
  if (GetParam() == Hostile::kCut) {
    fixtures::WriteSevenZip(root_.Path() / "good.7z", good);
    const std::string whole = ReadFile(root_.Path() / "good.7z");
    std::ofstream(root_.Path() / "cut.7z", std::ios::binary) << whole.substr(0, whole.size() - 100);
    ReplyWith(ReplyBody({ServeFile("hostile", 1, root_.Path() / "cut.7z")}));
  } else {
    ReplyWith(ReplyBody({ServeEntries("hostile", 1, entries)}));
  }
  auto engine = RealEngine();
  EXPECT_EQ(engine->Main(), kUnpackFailed);
  EXPECT_NE(GlobalConfig::Instance().detail_code_0, 0);
  std::vector<std::string> data_dir;
  for (const auto& entry : fs::directory_iterator(Host(L"C:\\CorvaneData"))) data_dir.push_back(entry.path().filename());
  EXPECT_EQ(data_dir, std::vector<std::string>{"Component"});
  EXPECT_FALSE(fs::exists(outside));
  fs::remove_all(outside);
  EXPECT_FALSE(fs::exists(HostComponentDir() / "x"));
  EXPECT_FALSE(fs::exists(setup_ran));
  // Three attempts (the log is written by its own thread: wait for the last line), and no more.
  EXPECT_TRUE(WaitLoggedTimes("extract file fail, error code", 3));
  EXPECT_FALSE(WaitLoggedTimes("extract file fail, error code", 4, std::chrono::milliseconds(0)));
}

std::string HostileName(const ::testing::TestParamInfo<Hostile>& info) {
  static const char* const kNames[] = {"Climbs", "Absolute", "LinkOut", "Cut"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileArchiveTest,
                         ::testing::Values(Hostile::kClimbs, Hostile::kAbsolute, Hostile::kLinkOut, Hostile::kCut),
                         HostileName);

// An install-only run takes the archive lying in the component folder: one changed since its
// download is refused before anything is unpacked, and removed.
TEST_F(InstallStepsTest, ArchiveChangedAfterItsDownloadIsRefusedWith7) {
  Configure(2, "Brenvik");
  const json entry = ServeEntries("CorvaneStore", 1, ComponentFiles(true));
  oem::OemTable().SetClientUpdateInfo(kChannel, data::ClientUpdateInfo::FromJson(ReplyBody({entry})["data"]));
  fs::create_directories(HostComponentDir());
  std::vector<ArchiveEntry> other = ComponentFiles(true);
  other.push_back({"planted.txt", "not from the back end"});
  fixtures::WriteSevenZip(HostComponentDir() / "CorvaneStore.7z", other);

  auto engine = RealEngine();
  EXPECT_EQ(engine->Main(), kMd5Mismatch);
  EXPECT_FALSE(fs::exists(ComponentFolder("CorvaneStore")));
  EXPECT_FALSE(fs::exists(HostComponentDir() / "CorvaneStore.7z"));
  EXPECT_TRUE(WaitLogged("compare md5 fail before extract"));
}

// The next component's archive is held and checked while the current one unpacks. A run that
// fails on the first component gives the second archive back untouched; one whose second archive
// changed after its download installs the first and refuses the second with 7. Neither unpacks
// the second nor leaves anything held.
TEST_F(InstallStepsTest, TheArchiveCheckedAheadIsGivenBackOrRefusedWhenTheRunFails) {
  enum class Failure { kFirstSetup, kSecondArchiveChanged };
  for (const Failure failure : {Failure::kFirstSetup, Failure::kSecondArchiveChanged}) {
    SCOPED_TRACE(failure == Failure::kFirstSetup ? "first setup fails" : "second archive changed");
    Configure(2, "Brenvik");
    SetupOptions(failure == Failure::kFirstSetup ? "--exit=3\n" : "");
    const json store = ServeEntries("CorvaneStore", 1, ComponentFiles(true));
    const json box = ServeEntries("CorvaneBox", 2, ComponentFiles(false));
    oem::OemTable().SetClientUpdateInfo(kChannel, data::ClientUpdateInfo::FromJson(ReplyBody({store, box})["data"]));
    fs::remove_all(HostComponentDir());
    fs::create_directories(HostComponentDir());
    for (const char* name : {"CorvaneStore.7z", "CorvaneBox.7z"})
      fs::copy_file(root_.Path() / "archives" / name, HostComponentDir() / name);
    if (failure == Failure::kSecondArchiveChanged) {
      std::vector<ArchiveEntry> other = ComponentFiles(false);
      other.push_back({"planted.txt", "not from the back end"});
      fixtures::WriteSevenZip(HostComponentDir() / "CorvaneBox.7z", other);
    }
    fs::remove_all(ComponentFolder("CorvaneStore"));
    fs::remove_all(ComponentFolder("CorvaneBox"));

    auto engine = RealEngine();
    if (failure == Failure::kFirstSetup) {
      EXPECT_EQ(engine->Main(), kComponentSetupFailed);
      EXPECT_EQ(fixtures::DescribeArchive(HostComponentDir() / "CorvaneBox.7z").md5, box["md5"]);
    } else {
      EXPECT_EQ(engine->Main(), kMd5Mismatch);
      EXPECT_TRUE(fs::exists(ComponentFolder("CorvaneStore") / "resources/icon/apk.ico"));
      EXPECT_FALSE(fs::exists(HostComponentDir() / "CorvaneBox.7z"));
      EXPECT_TRUE(WaitLogged("compare md5 fail before extract"));
    }
    EXPECT_EQ(fixtures::DescribeArchive(HostComponentDir() / "CorvaneStore.7z").md5, store["md5"]);
    EXPECT_FALSE(fs::exists(ComponentFolder("CorvaneBox")));
    const fs::path held = Host(TestInstall::HeldArchivePath(data::Component::FromJson(box))).parent_path();
    EXPECT_TRUE(fs::is_empty(held)) << "nothing left held";
    EXPECT_TRUE(NothingStaged());
  }
}

// While the first component's setup runs, the next archive is already checked and unpacked in
// the private staging folder; its own folder keeps its old content until its step. A run that
// ends there installs the same trees as bsdtar unpacks; one whose first setup fails leaves the
// next folder as it was and nothing staged.
TEST_F(InstallStepsTest, TheNextComponentIsUnpackedAheadAndAppearsOnlyAtItsStep) {
  for (const bool setup_fails : {false, true}) {
    SCOPED_TRACE(setup_fails ? "first setup fails" : "all setups succeed");
    const fs::path release = Host(L"C:\\setup.release");
    fs::remove(release);
    SetupOptions(std::string("--until=C:\\setup.release\n") + (setup_fails ? "--exit=3\n" : ""));
    std::vector<json> entries;
    const std::vector<std::pair<std::string, int>> components = {{"CorvaneStore", 1}, {"CorvaneBox", 2}, {"CorvaneImage", 3}};
    for (const auto& [name, type] : components) {
      std::vector<ArchiveEntry> files = ComponentFiles(type == 1);
      files.push_back({"own/" + name + ".txt", name});
      entries.push_back(ServeEntries(name, type, files));
      fs::remove_all(ComponentFolder(name));
    }
    ReplyWith(ReplyBody(entries));
    fs::create_directories(ComponentFolder("CorvaneBox"));
    std::ofstream(ComponentFolder("CorvaneBox") / "old.txt") << "old";

    auto engine = RealEngine();
    int result = -1;
    std::thread run([&] { result = engine->Main(); });
    const bool staged = fixtures::WaitUntil([] { return fs::exists(StagedFolder("CorvaneBox") / "own/CorvaneBox.txt"); },
                                            std::chrono::seconds(60));
    const bool old_kept = fs::exists(ComponentFolder("CorvaneBox") / "old.txt") &&
                          !fs::exists(ComponentFolder("CorvaneBox") / "Setup.exe");
    std::ofstream(release) << "";
    run.join();
    fs::remove(release);
    EXPECT_TRUE(staged) << "unpacked ahead while the first setup runs";
    EXPECT_TRUE(old_kept) << "the next folder unchanged before its step";
    EXPECT_TRUE(NothingStaged());
    if (setup_fails) {
      EXPECT_EQ(result, kComponentSetupFailed);
      EXPECT_EQ(Tree(ComponentFolder("CorvaneBox")), (std::map<std::string, std::string>{{"old.txt", "old"}}));
      EXPECT_FALSE(fs::exists(ComponentFolder("CorvaneImage")));
      EXPECT_EQ(fixtures::DescribeArchive(HostComponentDir() / "CorvaneBox.7z").md5, entries[1]["md5"]);
    } else {
      EXPECT_EQ(result, 0) << LogText();
      for (const auto& [name, type] : components)
        EXPECT_EQ(Tree(ComponentFolder(name)), TreeByBsdtar(root_.Path() / "archives" / (name + ".7z"))) << name;
      EXPECT_FALSE(WaitLoggedTimes("extract file fail", 1, std::chrono::milliseconds(0)));
    }
  }
}

// A run killed while it unpacked ahead leaves a partial tree in the staging folder: the next run
// never takes it as unpacked, installs each component from its archive and removes it.
TEST_F(InstallStepsTest, ATreeLeftStagedByAKilledRunIsNotTakenByTheNext) {
  const json store = ServeEntries("CorvaneStore", 1, ComponentFiles(true));
  const json box = ServeEntries("CorvaneBox", 2, ComponentFiles(false));
  ReplyWith(ReplyBody({store, box}));
  for (const char* name : {"CorvaneStore", "CorvaneBox"}) {
    fs::remove_all(ComponentFolder(name));
    fs::create_directories(StagedFolder(name) / "data");
    std::ofstream(StagedFolder(name) / "data/payload.bin") << "cut";
    std::ofstream(StagedFolder(name) / "planted.txt") << "left";
  }
  ASSERT_EQ(RealEngine()->Main(), 0) << LogText();
  for (const char* name : {"CorvaneStore", "CorvaneBox"})
    EXPECT_EQ(Tree(ComponentFolder(name)), TreeByBsdtar(root_.Path() / "archives" / (std::string(name) + ".7z"))) << name;
  EXPECT_TRUE(NothingStaged());
}

// A run killed during the check or the extraction leaves the archive in the private folder: the
// next run, full or install-only, takes it from there (after its MD5) instead of fetching it
// again, and leaves no copy behind.
TEST_F(InstallStepsTest, AnArchiveLeftHeldByAKilledRunIsUsedByTheNext) {
  const json entry = ServeEntries("CorvaneStore", 1, ComponentFiles(true));
  const data::Component component = data::Component::FromJson(entry);
  for (const int action : {0, 2}) {
    SCOPED_TRACE(action == 0 ? "full run" : "install-only run");
    Configure(action, "Brenvik");
    ReplyWith(ReplyBody({entry}));
    oem::OemTable().SetClientUpdateInfo(kChannel, data::ClientUpdateInfo::FromJson(ReplyBody({entry})["data"]));
    fs::remove(HostComponentDir() / "CorvaneStore.7z");
    const fs::path held = Host(TestInstall::HeldArchivePath(component));
    fs::create_directories(held.parent_path());
    fs::permissions(held.parent_path(), fs::perms::all);
    fs::copy_file(root_.Path() / "archives" / "CorvaneStore.7z", held, fs::copy_options::overwrite_existing);
    Backend().ClearRequests();

    ASSERT_EQ(RealEngine()->Main(), 0) << LogText();
    EXPECT_TRUE(Backend().Requests("/components/CorvaneStore.7z").empty()) << "nothing fetched again";
    EXPECT_FALSE(fs::exists(held));
    struct stat folder {};
    ASSERT_EQ(stat(held.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0755u) << "a folder only the installer writes";
    EXPECT_EQ(fixtures::DescribeArchive(HostComponentDir() / "CorvaneStore.7z").md5, entry["md5"]);
    EXPECT_EQ(ReadFile(ComponentFolder("CorvaneStore") / "resources/icon/apk.ico"), "icon");
  }
}

TEST_F(InstallStepsTest, StoreArchiveWithoutItsIconFailsWith9AfterSixLooks) {
  SetupOptions("--report\n");
  std::vector<ArchiveEntry> files = ComponentFiles(true);
  files.pop_back();
  ReplyWith(ReplyBody({ServeEntries("CorvaneStore", 1, files)}));
  auto engine = RealEngine();
  EXPECT_EQ(engine->Main(), kExpectedFileMissing);
  EXPECT_EQ(GlobalConfig::Instance().error_message.Get(), "apk.ico");
  EXPECT_TRUE(WaitLogged("file not found, C:\\CorvaneData\\Component\\CorvaneStore\\resources/icon/apk.ico"));
  EXPECT_TRUE(SetupCommandLines().empty());
}

// A second install over the first: files of the old folder that the new archive lacks go, and
// with "install-ui" 1 each archive is removed once its component is installed.
TEST_F(InstallStepsTest, ReinstallingReplacesTheFolderAndInstallUiRemovesArchives) {
  ReplyWith(ReplyBody({ServeEntries("CorvaneStore", 1, ComponentFiles(true))}));
  ASSERT_EQ(RealEngine()->Main(), 0);
  std::ofstream(ComponentFolder("CorvaneStore") / "left-over.txt") << "old";
  fs::remove(HostComponentDir() / "CorvaneStore.7z");
  GlobalConfig::Instance().install_ui = 1;
  ASSERT_EQ(RealEngine()->Main(), 0);
  EXPECT_FALSE(fs::exists(ComponentFolder("CorvaneStore") / "left-over.txt"));
  EXPECT_TRUE(fs::exists(ComponentFolder("CorvaneStore") / "Uninstall.exe"));
  EXPECT_FALSE(fs::exists(HostComponentDir() / "CorvaneStore.7z"));
}

}  // namespace
}  // namespace engine_test
