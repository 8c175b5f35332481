// The self update against the test back end: the policy request and its replies, the download
// into the private folder, and the start of the new installer only when it carries a valid
// signature of this program's own signer (this test program is signed by the build's identity;
// the new installer is a signed copy of the process peer, which reports how it was started).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "backend/test_backend.h"
#include "common/multi_inst.h"
#include "common/request_monitor.h"
#include "fixtures/code_signing.h"
#include "fixtures/scratch_root.h"
#include "global_config.h"
#include "installer_backend.h"
#include "tool/self_update.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kPolicyPath[] = "/pc_kio/pckio_get_downloader_policy";

json Policy(const json& need_update, const std::string& url) {
  return {{"msg", "SUCCESS"},
          {"data", {{"need_update", need_update}, {"policy_id", 3}, {"supply_id", true}, {"download_url", url}}}};
}

class SelfUpdateTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    backend_ = engine_test::StartInstallerWithBackend();
    build_identity_.TrustInSystemRoot();
    GlobalConfig::Instance().install_config.Update([](InstallConfig& install) { install.version = "1.0.0.5"; });
    GlobalConfig::Instance().report_data = R"({"from":"test"})";
    fs::create_directories(root_.Path() / "peer-options");
    std::ofstream(root_.Path() / "peer-options" / "any-name") << "--report\n";
  }
  void TearDown() override {
    backend_.reset();
    RequestMonitor::SetEventSink(nullptr);
  }

  // Serves a copy of the process peer, signed by `signer` (unsigned when null), as the new
  // installer and offers it.
  void OfferInstaller(const fixtures::SigningIdentity* signer) {
    const fs::path copy = root_.Path() / "served" / "CorvaneInstaller.exe";
    fs::create_directories(copy.parent_path());
    fs::copy_file(PROCESS_PEER, copy, fs::copy_options::overwrite_existing);
    if (signer) signer->Sign(copy);
    backend_->SetDiskFile({"/download/CorvaneInstaller.exe", copy, std::nullopt});
    backend_->SetPost({kPolicyPath, Policy(1, backend_->Url("/download/CorvaneInstaller.exe")), 200, std::nullopt});
  }

  // The reports of started peers, waiting up to `limit` for at least one.
  std::vector<json> Reports(std::chrono::milliseconds limit) const {
    const fs::path folder = root_.Path() / "peer-reports";
    const auto until = std::chrono::steady_clock::now() + limit;
    std::vector<json> reports;
    do {
      reports.clear();
      if (fs::exists(folder))
        for (const auto& file : fs::directory_iterator(folder))
          if (file.path().extension() == ".json") {
            std::ifstream in(file.path());
            reports.push_back(json::parse(in));
          }
      if (!reports.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return reports;
  }

  fs::path UpdateFolder() const { return *platform::HostPath(MultiInst::GetTempDir(TempSubDir::kRoot) + L"\\self_update"); }

  fixtures::SigningIdentity build_identity_ = fixtures::BuildSigningIdentity();
  std::unique_ptr<backend::TestBackend> backend_;
};

TEST_F(SelfUpdateTest, NewerInstallerOfTheSameSignerReplacesThisOne) {
  OfferInstaller(&build_identity_);
  ASSERT_TRUE(IsNeedSelfUpdate());
  const auto requests = backend_->Requests(kPolicyPath);
  ASSERT_EQ(requests.size(), 1u);
  const json body = json::parse(requests[0].body);
  EXPECT_EQ(body["version"], "1.0.0.5");
  EXPECT_EQ(body["report_data"], R"({"from":"test"})");
  EXPECT_TRUE(body["env_info"].is_object());

  ASSERT_TRUE(Update());
  ASSERT_TRUE(RunUpdatedInstaller());
  const auto reports = Reports(std::chrono::seconds(20));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["argv"].back(), "1");
  const std::string command_line = reports[0]["command_line"];
  EXPECT_NE(command_line.find("\\self_update\\corvane_installer_"), std::string::npos) << command_line;
  EXPECT_NE(command_line.find(".exe --disable-self-update \"1\" "), std::string::npos) << command_line;
  // Downloaded into a folder only the installer writes.
  struct stat folder {};
  ASSERT_EQ(stat(UpdateFolder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0755u);
  ASSERT_EQ(std::distance(fs::directory_iterator(UpdateFolder()), fs::directory_iterator{}), 1);
  const std::string name = fs::directory_iterator(UpdateFolder())->path().filename();
  const int number = std::stoi(name.substr(std::string("corvane_installer_").size()));
  EXPECT_TRUE(number >= 0 && number <= 9999) << name;
}

TEST_F(SelfUpdateTest, InstallerOfAnotherSignerOrUnsignedIsNotStarted) {
  // Issued by the same trusted CA: a valid signature, but not this program's signer.
  const fixtures::SigningIdentity colleague(build_identity_, "Another Signer");
  const fixtures::SigningIdentity* cases[] = {&colleague, nullptr};
  for (const fixtures::SigningIdentity* signer : cases) {
    SCOPED_TRACE(signer ? "other signer" : "unsigned");
    fs::remove_all(UpdateFolder());
    OfferInstaller(signer);
    ASSERT_TRUE(IsNeedSelfUpdate());
    ASSERT_TRUE(Update());
    EXPECT_FALSE(RunUpdatedInstaller());
    EXPECT_EQ(std::distance(fs::directory_iterator(UpdateFolder()), fs::directory_iterator{}), 1) << "left on disk";
  }
  EXPECT_TRUE(Reports(std::chrono::milliseconds(300)).empty());
}

// A server that keeps sending cannot fill the disk before the signature check: both routes end
// the download at the cap, whether the length was announced beforehand or never.
TEST_F(SelfUpdateTest, ADownloadBeyondItsCapEndsOnBothRoutes) {
  constexpr std::uint64_t kCap = 1024 * 1024;
  constexpr std::uint64_t kServed = 16 * kCap;
  constexpr char kPath[] = "/download/endless.exe";
  backend_->SetPost({kPolicyPath, Policy(1, backend_->Url(kPath)), 200, std::nullopt});
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "Content-Length above the cap" : "chunked, no length");
    backend::Fault fault;
    fault.no_length = !announced;
    backend_->SetFile({kPath, kServed, 3, fault});
    backend_->ClearRequests();
    ASSERT_TRUE(IsNeedSelfUpdate());
    EXPECT_FALSE(Update(kCap));
    const auto requests = backend_->Requests(kPath);
    ASSERT_EQ(requests.size(), 2u) << "libcurl, then WinHTTP";
    for (const auto& request : requests) EXPECT_LT(request.bytes_sent, kServed / 2);
    for (const auto& file : fs::recursive_directory_iterator(UpdateFolder()))
      EXPECT_LE(fs::file_size(file.path()), kCap) << file.path();
  }
}

TEST_F(SelfUpdateTest, PolicyRepliesThatAskForNoUpdate) {
  const std::string url = "https://127.0.0.1/x.exe";
  json no_url = Policy(1, url);
  no_url["data"].erase("download_url");
  json wrong_case = Policy(1, url);
  wrong_case["msg"] = "success";
  const struct {
    const char* name;
    json body;
    bool update;
  } cases[] = {
      {"need_update 1", Policy(1, url), true},
      {"need_update true", Policy(true, url), true},
      {"need_update 2", Policy(2, url), false},
      {"need_update 0", Policy(0, url), false},
      {"msg in another case", wrong_case, false},
      {"no download_url", no_url, false},
      {"not an object", json::array({1, 2}), false},
      {"need_update text", Policy("1", url), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->SetPost({kPolicyPath, c.body, 200, std::nullopt});
    EXPECT_EQ(IsNeedSelfUpdate(), c.update);
  }
  backend::Fault failing;
  failing.status = 500;
  backend_->SetFault(kPolicyPath, failing);
  EXPECT_FALSE(IsNeedSelfUpdate());
}

}  // namespace
