// Whole installer processes (the engine host, named CorvaneInstaller.exe) against the test back
// end, the store's client library (ipc-peer listening as type 20001, Global and Local) and the
// store client (ipc-peer named CorvaneStore.exe): the download-only run as the store sees it, a
// stop over IPC, a kill in the middle of a download, and a full install stopping the
// download-only installer of its channel.
#include <gtest/gtest.h>
#include <signal.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <fstream>
#include <map>
#include <thread>

#include "backend/generated_content.h"
#include "collector/collector.h"
#include "collector/test_keys.h"
#include "common/multi_inst.h"
#include "common/text_util.h"
#include "engine_fixture.h"
#include "fixtures/analytics_target.h"
#include "fixtures/child_process.h"
#include "fixtures/component_archive.h"
#include "fixtures/seven_zip_archive.h"
#include "fixtures/scratch_root.h"
#include "impl/install.h"
#include "win32/system_root.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using fixtures::ChildProcess;
using nlohmann::json;

constexpr const char* kDownloads = "C:\\Downloads\\kio";
constexpr const char* kPackage = "com.doruvave.install.Brenvik";
constexpr const char* kStorePath = "/components/CorvaneStore.7z";

struct HostRun {
  std::vector<json> messages;
  int exit_code = -1;

  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const auto& message : messages) codes.push_back(message.at("code"));
    return codes;
  }
};

class EngineHostTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const fs::path programs = root_.Path() / "programs";
    fs::create_directories(programs);
    installer_ = programs / "CorvaneInstaller.exe";
    store_ = programs / "CorvaneStore.exe";
    fs::copy_file(ENGINE_HOST, installer_);
    fs::copy_file(IPC_PEER, store_);
    // The maker's identifier library lies beside the installer, as it ships.
    fs::copy_file(fixtures::BuildDir() / "testbed" / "peers" / "nurel" / "nurel.dll", programs / "nurel.dll");
    platform::SystemRoot::Get().PatchMachine({{"settings",
                                               {{"collector_public_key", collector::TestKeys().public_pem},
                                                {"collector_host", "127.0.0.1"},
                                                {"collector_port", std::to_string(collector_.Port())}}}});
    // A real run asks the back end at start-up whether the installer is to update itself: this one
    // says no.
    Backend().SetPost({backend::Scenario::kDownloaderPolicyPath,
                       {{"msg", "SUCCESS"}, {"data", {{"need_update", 0}, {"policy_id", 0}, {"supply_id", false}, {"download_url", ""}}}},
                       200,
                       std::nullopt});
  }

  std::unique_ptr<ChildProcess> StartHost(int action, const std::string& downloads = kDownloads) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        installer_.string(), "--install-action", std::to_string(action), "--sdk-product", "Brenvik",
        "--force-channel", std::to_string(kChannel), "--app-id", "com.example.app", "--engine-type", "1",
        "--download-directory", downloads});
  }

  // Reads the host's lines until "exit N" (or `limit_ms` without a line).
  static HostRun Finish(ChildProcess& host, HostRun run = {}, int limit_ms = 60000) {
    for (std::string line = host.ReadLine(limit_ms); !line.empty(); line = host.ReadLine(limit_ms)) {
      if (line.rfind("exit ", 0) == 0) {
        run.exit_code = host.Wait(10000);
        return run;
      }
      run.messages.push_back(json::parse(line));
    }
    return run;
  }

  // Reads lines until a download-progress message at `percent` or more.
  static HostRun WaitForProgress(ChildProcess& host, double percent) {
    HostRun run;
    for (std::string line = host.ReadLine(30000); !line.empty(); line = host.ReadLine(30000)) {
      run.messages.push_back(json::parse(line));
      if (run.messages.back()["code"] == kStateDownloading && run.messages.back().value("percent", 0.0) >= percent)
        return run;
    }
    ADD_FAILURE() << "no progress to " << percent << "%";
    return run;
  }

  // A store's client library peer listening in `ns`; its packets once its input closes.
  std::unique_ptr<ChildProcess> StartLibrary(const std::string& ns) {
    auto peer = std::make_unique<ChildProcess>(std::vector<std::string>{store_.string(), "listen", "20001", ns});
    EXPECT_EQ(peer->ReadLine(10000), "ready");
    return peer;
  }
  static std::vector<json> Packets(ChildProcess& peer) {
    peer.CloseInput();
    std::vector<json> packets;
    std::istringstream lines(peer.ReadToEnd());
    for (std::string line; std::getline(lines, line);) packets.push_back(json::parse(line));
    return packets;
  }

  // Lists one store archive of `size` bytes, served slowly enough to take about `seconds` s.
  void ServeStoreSlowly(std::uint64_t size, double seconds) {
    ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, size)}));
    backend::Fault slow;
    slow.rate_limit = RateFor(size, seconds);
    Backend().SetFault(kStorePath, slow);
  }

  // A per-connection rate that lets the whole download take about `seconds` s.
  static std::uint64_t RateFor(std::uint64_t bytes, double seconds) {
    const int connections = DownloadThreadCount(std::thread::hardware_concurrency(), 1);
    return static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds / connections);
  }

  static fs::path HostDownloads() { return *platform::HostPath(Utf8ToWide(kDownloads)); }

  collector::Collector collector_{collector::TestKeys().private_pem, {}};
  fs::path installer_;
  fs::path store_;
};

TEST_F(EngineHostTest, DownloadOnlyRunReportsEachStateToTheStoresClientLibrary) {
  const std::uint64_t kSize = 3 * 1024 * 1024;
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, kSize / 2, 4, 1), ServeArchive("CorvaneBox", 2, kSize / 2, 2, 2)}));
  backend::Fault slow;
  slow.rate_limit = RateFor(kSize, 2.5);
  Backend().SetFault("/components/CorvaneStore.7z", slow);
  Backend().SetFault("/components/CorvaneBox.7z", slow);
  auto global = StartLibrary("Global");
  auto local = StartLibrary("Local");

  auto host = StartHost(1);
  const HostRun run = Finish(*host);
  ASSERT_EQ(run.exit_code, 0);
  const std::vector<int> codes = run.Codes();
  EXPECT_EQ(codes.front(), kStateStart);
  EXPECT_EQ(codes.back(), kStateComplete);
  double last_percent = 0;
  for (const auto& message : run.messages) {
    if (message["code"] != kStateDownloading) continue;
    EXPECT_GE(message["percent"].get<double>(), last_percent);
    EXPECT_LE(message["percent"].get<double>(), 100.0);
    last_percent = message["percent"];
  }
  EXPECT_GT(last_percent, 0.0) << "at least one progress message";
  EXPECT_EQ(backend::FileMd5(HostDownloads() / "CorvaneStore.7z"), Archive("CorvaneStore").md5);

  // Both namespaces get every status, as one packet sent twice.
  const std::vector<json> from_global = Packets(*global);
  const std::vector<json> from_local = Packets(*local);
  ASSERT_EQ(from_global.size(), from_local.size());
  std::vector<std::string> statuses;
  std::vector<std::uint64_t> active_times;
  for (std::size_t i = 0; i < from_global.size(); ++i) {
    const json& packet = from_global[i];
    EXPECT_EQ(packet["unique_id"], from_local[i]["unique_id"]);
    EXPECT_EQ(packet["msg_id"], 80001);
    EXPECT_EQ(packet["from"], 10011);
    EXPECT_EQ(packet["to"], 20001);
    EXPECT_EQ(packet["handle_self_ipc"], false);
    const json& data = packet["data"];
    EXPECT_EQ(data["pkgname"], kPackage);
    EXPECT_EQ(data["source"], "Brenvik");
    EXPECT_EQ(data["installing_market"], true);
    EXPECT_EQ(data["notify_source"], 2);
    EXPECT_EQ(data["gameType"], 0);
    statuses.push_back(data["status"]);
    if (data["status"] == "active") active_times.push_back(packet["send_time_us"]);
  }
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses.front(), "INIT");
  EXPECT_EQ(statuses.back(), "complete");
  EXPECT_EQ(from_global[statuses.size() - 2]["data"]["percent"], "100.000000") << "one scale to the end";
  // Progress goes out at most every 500 ms (the closing "active" status is not throttled). A
  // status is stored before it is sent, so send times wander a little around that beat.
  ASSERT_GE(active_times.size(), 3u);
  const std::uint64_t span_us = active_times[active_times.size() - 2] - active_times.front();
  EXPECT_LE((active_times.size() - 2) * 500000, span_us + 250000) << active_times.size() << " in " << span_us << " us";

  // The store's client library reads what outlives the installer from its database.
  SQLite::Database db(*platform::HostPath(MultiInst::GetInstance().GetUserDataPath(UserDataDir::kDb, false) +
                                          L"\\install_states.db"));
  SQLite::Statement row(db, "SELECT install_state FROM install_states WHERE package_name = ?");
  row.bind(1, kPackage);
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(json::parse(row.getColumn(0).getString())["status"], "paused");

  // The request as the Part sets it: business id, no content type, the record with env_info.
  const auto requests = Backend().Requests(backend::Scenario::kClientUpdatePath);
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.headers.find("Duv-Access-Businessid")->second, "pc_kio");
  EXPECT_EQ(request.headers.find("Content-Length")->second, std::to_string(request.body.size()));
  EXPECT_EQ(request.headers.count("Content-Type"), 0u);
  const json body = json::parse(request.body);
  EXPECT_EQ(body["scene"], 2);
  EXPECT_EQ(body["oem_type"], 0);
  EXPECT_EQ(body["supply_channel"], kChannel);
  EXPECT_EQ(body["guid"].get<std::string>().size(), 32u);
  EXPECT_EQ(body["env_info"].size(), 29u);
  EXPECT_EQ(body["env_info"]["guid"], body["guid"]);
  EXPECT_EQ(body["env_info"]["nurel"].get<std::string>().size(), 36u) << "the identifier library's device id";
  for (const auto& get : Backend().Requests("/components/CorvaneStore.7z")) EXPECT_FALSE(get.range.empty());
  EXPECT_TRUE(Backend().TakeUnexpected().empty());

  // The engine's analytics events reach the collector: the stage events of both downloads, the
  // list request and the download result.
  std::multimap<std::string, std::map<std::string, std::string>> events;
  for (const auto& received : fixtures::DeliveredFrames(collector_))
    if (received.event)
      events.emplace(received.event->event_code, std::map<std::string, std::string>(received.event->params.begin(),
                                                                                     received.event->params.end()));
  for (const char* name : {"installer_request_start", "installer_download_start", "installer_download_complete"})
    EXPECT_EQ(events.count(name), 1u) << name;
  int download_stages = 0;
  for (auto [it, end] = events.equal_range("installer_stage"); it != end; ++it)
    if (it->second["state"] == "1") ++download_stages;
  EXPECT_EQ(download_stages, 4) << "begin and end of each archive";
  const auto complete = events.find("installer_download_complete");
  if (complete != events.end()) {
    EXPECT_EQ(complete->second["result"], "0");
    EXPECT_EQ(complete->second["sdk_product"], "Brenvik");
  }
}

TEST_F(EngineHostTest, StopOverIpcDuringATransferEndsCancelledWithExit102) {
  const std::uint64_t kSize = 4 * 1024 * 1024;
  ServeStoreSlowly(kSize, 30);
  auto host = StartHost(1);
  HostRun run = WaitForProgress(*host, 0.0);

  const json stop = {{"from", 10001}, {"to", 10011}, {"msg_id", 50002},
                     {"data", {{"code", 2}, {"app_id", "com.example.app"}, {"source", "Brenvik"}}}};
  ChildProcess store({store_.string(), "send", "Global", stop.dump()});
  ASSERT_EQ(store.WaitFor("sent ", 10000), "sent 1");
  run = Finish(*host, run);
  EXPECT_EQ(run.exit_code, 102);
  EXPECT_EQ(run.Codes().back(), kStateCancelled);
  EXPECT_LT(Backend().BytesSent(kStorePath), kSize);
}

TEST_F(EngineHostTest, AKilledRunResumesWithoutFetchingTheFinishedPartAgain) {
  const std::uint64_t kSize = 6 * 1024 * 1024;
  ServeStoreSlowly(kSize, 12);
  const std::string path = kStorePath;
  {
    auto host = StartHost(1);
    WaitForProgress(*host, 40.0);
    host->Kill();
  }
  const std::uint64_t first = Backend().BytesSent(path);
  Backend().SetFault(path, std::nullopt);
  auto host = StartHost(1);
  EXPECT_EQ(Finish(*host).exit_code, 0);
  const std::uint64_t second = Backend().BytesSent(path) - first;
  EXPECT_EQ(backend::FileMd5(HostDownloads() / "CorvaneStore.7z"), Archive("CorvaneStore").md5);
  EXPECT_LT(second, kSize * 3 / 4) << "the second run fetched only what was missing";
  EXPECT_LT(first + second, kSize + kSize / 4) << "little was fetched twice";
}

// A whole install with the engine's own steps, killed while it holds the verified archive in
// its private folder: during the MD5 check, or during the extraction. The next run finishes the
// install without fetching the archive again, and no copy of it stays behind.
class KilledInstallTest : public EngineHostTest {
 protected:
  enum class KillPoint { kMd5Check, kExtraction };

  void SetUp() override {
    EngineHostTest::SetUp();
    setenv("ENGINE_HOST_REAL_STEPS", "1", 1);
    fs::create_directories(root_.Path() / "peer-options");
    std::ofstream(root_.Path() / "peer-options" / "Setup.exe") << "--report\n";
    // Large enough that checking and unpacking it take a while; stored, so it is quick to make.
    const fs::path archive = root_.Path() / "archives" / "CorvaneStore.7z";
    fs::create_directories(archive.parent_path());
    std::string payload(kPayloadBytes, '\0');
    backend::FillGeneratedContent(9, 0, payload.data(), payload.size());
    std::ifstream setup(PROCESS_PEER, std::ios::binary);
    fixtures::WriteSevenZip(archive,
                            {{"Setup.exe", std::string(std::istreambuf_iterator<char>(setup), {}),
                              fixtures::ArchiveEntry::Kind::kFile, 0755},
                             {"CorvaneLauncher.exe", "launcher"},
                             {"Uninstall.exe", "uninstaller"},
                             {"resources/icon/apk.ico", "icon"},
                             {"data/payload.bin", std::move(payload)}},
                            true);
    Backend().SetDiskFile({kStorePath, archive, std::nullopt});
    entry_ = fixtures::ComponentEntry(fixtures::DescribeArchive(archive), 1, "CorvaneStore", Backend().Url(kStorePath));
    ReplyWith(ReplyBody({entry_}));
  }
  void TearDown() override {
    unsetenv("ENGINE_HOST_REAL_STEPS");
    EngineHostTest::TearDown();
  }

  // Runs the install, freezes it at `point` (failing the test when the archive was not held
  // there), kills it and runs it again to the end; the archive's bytes fetched by the second run.
  std::uint64_t RefetchedAfterAKillAt(KillPoint point) {
    const fs::path held = *platform::HostPath(MultiInst::GetTempDir(TempSubDir::kRoot) + L"\\held_archives\\CorvaneStore.7z");
    const fs::path unpacked = *platform::HostPath(L"C:\\CorvaneData\\Component\\CorvaneStore");
    {
      auto host = StartHost(0);
      const auto at_point = [&] { return fs::exists(held) && fs::exists(unpacked) == (point == KillPoint::kExtraction); };
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!at_point() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
      kill(host->Pid(), SIGSTOP);
      EXPECT_TRUE(at_point()) << "the run was stopped while it held the archive";
      EXPECT_FALSE(fs::exists(HostDownloads() / "CorvaneStore.7z"));
      host->Kill();
    }
    const std::uint64_t first = Backend().BytesSent(kStorePath);
    EXPECT_GE(first, Archive().size);
    auto host = StartHost(0);
    const HostRun run = Finish(*host);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.Codes().back(), kStateComplete);
    EXPECT_FALSE(fs::exists(held)) << "no copy left in the temporary folder";
    EXPECT_EQ(backend::FileMd5(HostDownloads() / "CorvaneStore.7z"), entry_["md5"]);
    EXPECT_TRUE(fs::exists(unpacked / "data" / "payload.bin"));
    EXPECT_TRUE(fs::exists(root_.Path() / "peer-reports")) << "the setup ran";
    return Backend().BytesSent(kStorePath) - first;
  }

  fixtures::ComponentArchive Archive() const { return fixtures::DescribeArchive(root_.Path() / "archives" / "CorvaneStore.7z"); }

  static constexpr std::size_t kPayloadBytes = 64 * 1024 * 1024;
  nlohmann::json entry_;
};

TEST_F(KilledInstallTest, AKillDuringTheMd5CheckFetchesNothingAgain) {
  EXPECT_EQ(RefetchedAfterAKillAt(KillPoint::kMd5Check), 0u);
}

TEST_F(KilledInstallTest, AKillDuringTheExtractionFetchesNothingAgain) {
  EXPECT_EQ(RefetchedAfterAKillAt(KillPoint::kExtraction), 0u);
}

// The identifier library fills its whole 70-byte record and cuts a two-byte character in half:
// the self update still asks for its policy (the broken byte replaced), and the client update
// refuses to send such a record with its own code.
TEST_F(EngineHostTest, AnIdentifierThatIsNotUtf8IsReplacedInTheUpdateCheck) {
  fs::create_directories(root_.Path() / "peers");
  std::ofstream(root_.Path() / "peers" / "nurel.json") << json{{"b", {{"id", std::string(69, 'A') + "é"}}}}.dump();
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 1000)}));

  auto host = StartHost(1);
  EXPECT_EQ(Finish(*host).exit_code, kSerialiseRequestFailed);
  const auto policy = Backend().Requests(backend::Scenario::kDownloaderPolicyPath);
  ASSERT_EQ(policy.size(), 1u);
  EXPECT_EQ(json::parse(policy[0].body)["env_info"]["nurel"], std::string(69, 'A') + "\xEF\xBF\xBD");
  EXPECT_TRUE(Backend().Requests(backend::Scenario::kClientUpdatePath).empty());
}

TEST_F(EngineHostTest, AFullInstallStopsTheDownloadOnlyInstallerOfItsChannel) {
  ServeStoreSlowly(4 * 1024 * 1024, 60);
  auto downloader = StartHost(1);
  HostRun downloading = WaitForProgress(*downloader, 0.0);
  Backend().SetFault(kStorePath, std::nullopt);

  auto full = StartHost(0, "C:\\Downloads\\full");
  const HostRun installed = Finish(*full);
  const HostRun stopped = Finish(*downloader, downloading);
  EXPECT_EQ(stopped.exit_code, 102);
  EXPECT_EQ(stopped.Codes().back(), kStateCancelled);
  EXPECT_EQ(installed.exit_code, 0);
  const std::vector<int> codes = installed.Codes();
  EXPECT_EQ(codes.back(), kStateComplete);
  EXPECT_NE(std::find(codes.begin(), codes.end(), kStateInstallEnd), codes.end());
  EXPECT_EQ(Backend().Requests(backend::Scenario::kClientUpdatePath).size(), 1u)
      << "the full install took the list the download-only run stored for the channel";
}

}  // namespace
}  // namespace engine_test
