// The engine base: each notification's message to the front end and the status kept for the
// store's client library, BadExit's two endings, the finish handshake, final states that are
// never left, and the wait for a file to land.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <fstream>
#include <thread>

#include "common/base/clock_ticks.h"
#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "engine_fixture.h"
#include "win32/system_root.h"

namespace engine_test {
namespace {

using nlohmann::json;

// Drives the engine base mostly by calling its notifications directly, then compares what one run
// leaves behind in separate places: the codes collected by front_, the engine's own State(), and
// the status read back from the install-states database. NewEngine() comes after the front end is
// chosen, so the looping tests replace front_ first and build a new engine for the case. Error
// codes, messages and start ticks sit in the process-wide GlobalConfig, which BadExit and
// WaitForFileLanded share with the tests.
class InstallImplTest : public EngineTest {
 protected:
  // The status the install-states store keeps for this run's package ("" when none).
  static std::string StoredStatus() {
    const auto path = platform::HostPath(MultiInst::GetInstance().GetUserDataPath(UserDataDir::kDb, false) +
                                         L"\\install_states.db");
    // An absent database reads as "" here, because SQLite::Database opens read-only by default and
    // would throw on a missing file.
    if (!path || !std::filesystem::exists(*path)) return "";
    SQLite::Database db(*path);
    SQLite::Statement row(db, "SELECT install_state FROM install_states WHERE package_name = ?");
    row.bind(1, "com.doruvave.install.Brenvik");
    // The column holds JSON text, of which the status string is returned. A record without that
    // key throws and so fails the test instead of passing as "".
    return row.executeStep() ? json::parse(row.getColumn(0).getString())["status"].get<std::string>() : "";
  }
  // The name comes from the type alone, so repeated calls with the same type give equal
  // components: Component(1) is "c1" each time.
  static data::Component Component(int type) {
    data::Component component;
    component.type = static_cast<ComponentType>(type);
    component.name = "c" + std::to_string(type);
    component.url = "https://127.0.0.1/c.7z";
    component.md5 = std::string(32, '0');
    return component;
  }
};

TEST_F(InstallImplTest, NotificationsTellTheFrontEndAndKeepTheStatus) {
  auto engine = NewEngine();
  engine->NotifyStart();
  EXPECT_GT(GlobalConfig::Instance().install_start_ticks.load(), 0);
  engine->NotifyInstallStart();
  EXPECT_EQ(StoredStatus(), "paused") << "BeginInstall is kept as paused";
  engine->NotifyInstallEnd();
  EXPECT_EQ(StoredStatus(), "Installed");
  engine->NotifyComplete();
  EXPECT_EQ(engine->State(), kStateComplete);
  // Zero is accepted because the whole sequence can finish within one tick.
  EXPECT_GE(GlobalConfig::Instance().install_duration.load(), 0);
  EXPECT_EQ(front_->Codes(), (std::vector<int>{kStateStart, kStateInstallStart, kStateInstallEnd, kStateComplete}));
  // These fields are tested for presence, not value: an optional that carried 0 would still count
  // as set and fail here.
  for (const auto& message : front_->Messages()) {
    EXPECT_FALSE(message.type || message.percent || message.count || message.message) << message.code;
  }
}

TEST_F(InstallImplTest, InstallingCarriesTheComponentsShareAndCount) {
  for (std::size_t count : {1u, 3u}) {
    SCOPED_TRACE(count);
    // A fresh front end keeps the messages of the one-component run out of the three-component
    // run's count.
    front_ = std::make_shared<TestFrontEnd>(false);
    Configure(2, "Brenvik");
    std::vector<data::Component> stored;
    for (std::size_t i = 0; i < count; ++i) stored.push_back(Component(1));
    // An install-only run takes its list from this record, so no back end reply is prepared.
    oem::OemTable().SetClientUpdateInfo(kChannel, {"3.0.0.0", std::nullopt, stored});
    auto engine = NewEngine();
    ASSERT_EQ(engine->Main(), 0);
    std::vector<double> percents;
    for (const auto& message : front_->Messages()) {
      if (message.code != kStateInstalling) continue;
      EXPECT_EQ(message.count, count);
      EXPECT_EQ(message.type, 1);
      percents.push_back(*message.percent);
    }
    // Stops the test on a wrong count, as the loop below indexes percents up to count.
    ASSERT_EQ(percents.size(), count);
    // The share includes the component being reported: three components give about 33.3, 66.7 and
    // 100, and a single one gives 100 at once.
    for (std::size_t i = 0; i < count; ++i) EXPECT_DOUBLE_EQ(percents[i], (i + 1) * 100.0 / count);
  }
}

TEST_F(InstallImplTest, BadExitEndsInErrorOrCancelAndRemovesTheNewInstallsKeys) {
  const std::wstring key = MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther);
  const struct {
    int code;
    bool install_stage;
    int state;
    std::string stored;  // "removed" leaves what was stored before
  } cases[] = {
      {kDownloadFailed, false, kStateError, "paused"},
      {kRegistryWriteFailed, true, kStateError, "paused"},
      {kInstallCancelled, false, kStateCancelled, "Installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    front_ = std::make_shared<TestFrontEnd>(false);
    // Written again for each case, since the previous BadExit removed it. One value is in the
    // machine hive and one in a subkey of the user hive, so both removals are covered.
    registry::WriteString(HKEY_LOCAL_MACHINE, key, L"InstallPath", L"C:\\x");
    registry::WriteString(HKEY_CURRENT_USER, key + L"\\Mark", L"m", L"1");
    auto engine = NewEngine();
    engine->NotifyStart();
    if (c.install_stage) engine->NotifyInstallStart();
    engine->NotifyInstallEnd();  // a stored "Installed" that only a cancel leaves alone
    // NotifyInstallEnd is not final, so a second start takes the engine back out of the install
    // stage before the failure.
    if (!c.install_stage) engine->NotifyStart();
    // Must be set before BadExit, which returns this code and picks the ending from it: the cancel
    // code gives kStateCancelled, the other two kStateError.
    GlobalConfig::Instance().install_error_code = c.code;
    EXPECT_EQ(engine->BadExit("download fail"), c.code);
    EXPECT_EQ(engine->State(), c.state);
    EXPECT_EQ(front_->Codes().back(), c.state);
    EXPECT_EQ(StoredStatus(), c.stored);
    EXPECT_EQ(registry::ReadString(HKEY_LOCAL_MACHINE, key, L"InstallPath", L"gone"), L"gone");
    EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, key + L"\\Mark", L"m", L"gone"), L"gone");
  }
}

TEST_F(InstallImplTest, FinalStatesAreNeverLeft) {
  auto engine = NewEngine();
  engine->NotifyStart();
  engine->NotifyComplete();
  // Half of 100 bytes would be reported as kStateDownloading if the completed state could still be
  // left.
  engine->OnDownloadProgress(50, 100, 1);
  engine->NotifyError();
  engine->NotifyStart();
  EXPECT_EQ(engine->State(), kStateComplete);
  const auto codes = front_->Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kStateError), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kStateDownloading), 0);
}

TEST_F(InstallImplTest, WaitFinishedReturnsAtOnceWhenFinalAndFalseAtTheDeadline) {
  auto engine = NewEngine();
  engine->NotifyStart();
  // The argument is an absolute time in nanoseconds, not a span: now plus 50 ms.
  EXPECT_FALSE(engine->WaitFinished(clock_ticks::SteadyNs() + 50'000'000));
  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    engine->NotifyComplete();
  });
  // Ten seconds is just an upper bound. The other thread completes the run after about 50 ms,
  // which ends the wait.
  EXPECT_TRUE(engine->WaitFinished(clock_ticks::SteadyNs() + 10'000'000'000LL));
  finisher.join();
  // The deadline has already been reached, so true shows that a final state wins over an expired
  // deadline.
  EXPECT_TRUE(engine->WaitFinished(clock_ticks::SteadyNs()));
}

TEST_F(InstallImplTest, AFrontEndGoneBeforeTheEndStillGetsTheRunFinished) {
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 5000)}));
  auto engine = NewEngine();
  // Dropped after the engine is built and before Main, so the whole run goes without the test's
  // front end.
  front_.reset();
  EXPECT_EQ(engine->Main(), 0);
  EXPECT_EQ(engine->State(), kStateComplete);
  EXPECT_EQ(StoredStatus(), "paused") << "statuses still go out";
}

TEST_F(InstallImplTest, WaitForFileLandedLooksSixTimesThenNamesTheMissingFile) {
  std::filesystem::create_directories(HostComponentDir());
  // The file is made through the host path, while the wait is given the Windows-style path of the
  // same directory.
  std::ofstream(HostComponentDir() / "here.bin") << "x";
  EXPECT_TRUE(TestInstall::WaitForFileLanded({ComponentDir() + L"\\here.bin"}));
  const ULONGLONG before = GetTickCount64();
  // One missing path is enough for false, even though the first file is there.
  EXPECT_FALSE(TestInstall::WaitForFileLanded({ComponentDir() + L"\\here.bin", ComponentDir() + L"\\sub\\gone.ico"}));
  EXPECT_GE(GetTickCount64() - before, 5000u) << "five pauses of 1 s on the driven clock";
  EXPECT_EQ(GlobalConfig::Instance().install_error_code, kExpectedFileMissing);
  // The message keeps the bare file name, while the log line has the full path.
  EXPECT_EQ(GlobalConfig::Instance().error_message.Get(), "gone.ico");
  EXPECT_TRUE(WaitLogged("file not found, C:\\CorvaneData\\Component\\sub\\gone.ico"));
}

}  // namespace
}  // namespace engine_test
