// The pictures the install window downloads, against the HTTPS test back end: which app ids may
// name files, https only, the size cap while the bytes arrive (with and without an announced
// length), pictures that do not decode, the WinHTTP second try, and the carousel folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <thread>

#include "backend/test_backend.h"
#include "common/http/curl_global.h"
#include "common/config/multi_inst.h"
#include "common/base/text_util.h"
#include "fixtures/scratch_root.h"
#include "fixtures/wait_until.h"
#include "global_config.h"
#include "win32/system_root.h"
#include "picture.h"
#include "wrapper/install_resources.h"
#include "wrapper/install_window.h"

namespace {

namespace fs = std::filesystem;
using window_test::PngBytes;

// Runs picture downloads and file naming against a fresh HTTPS back end for each test. The
// download tests judge DownloadImage by its result, by whether the target file exists, and mostly
// by the requests and bytes the back end recorded, which shows what was asked for and not just
// that it failed. Its third argument decides whether a failed first try may go on to WinHTTP. The
// naming tests set the app id and channel in the shared GlobalConfig and compare the paths built
// from them.
class InstallResourcesTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    InitCurlGlobal();
    MultiInst::GetInstance().Init(L"Corvane");
    // GlobalConfig belongs to the process, so the whole install config is kept here and put back
    // by TearDown; otherwise an app id set by one test would reach the next.
    saved_ = GlobalConfig::Instance().install_config.Get();
    backend_ = std::make_unique<backend::TestBackend>(backend::Scenario{});
    png_ = root_.Path() / "picture.png";
    std::ofstream(png_, std::ios::binary) << PngBytes(40, 30);
    backend_->SetDiskFile({"/img/a.png", png_, std::nullopt});
  }
  void TearDown() override {
    GlobalConfig::Instance().install_config.Set(saved_);
    backend_.reset();
  }

  static void SetAppId(const std::string& app_id, std::uint64_t channel = 2000) {
    GlobalConfig::Instance().install_config.Update([&](InstallConfig& config) {
      config.app_id = app_id;
      config.channel_id = channel;
    });
  }

  static std::wstring Resources() { return MultiInst::GetTempDir(TempSubDir::kInstallResources); }
  std::wstring Target() const { return Resources() + L"\\target.png"; }
  bool TargetExists() const { return fs::exists(*platform::HostPath(Target())); }

  InstallConfig saved_;
  std::unique_ptr<backend::TestBackend> backend_;
  fs::path png_;
};

TEST_F(InstallResourcesTest, PackageNames) {
  // Dots are fine inside a name: "..a" passes, while exactly "." and ".." are refused below
  // because they name folders.
  for (const char* name : {"com.example.app", "a", "A_b-9.z", "..a"})
    EXPECT_TRUE(IsPackageName(name)) << name;
  for (const char* name : {"", ".", "..", "../x", "a/b", "a\\b", "C:x", "a b", "a%2f", "名字"})
    EXPECT_FALSE(IsPackageName(name)) << name;
  EXPECT_TRUE(IsPackageName(std::string(255, 'a')));
  EXPECT_FALSE(IsPackageName(std::string(256, 'a')));
}

TEST_F(InstallResourcesTest, AppIdNamesFilesOnlyAsAPackageName) {
  SetAppId("");
  // Without an app id the carousel folder still has a name, but the icon has none and no file is
  // offered for it.
  EXPECT_EQ(CarouselFolder(), Resources() + L"\\2000_Corvane");
  EXPECT_EQ(AppIconFile(), std::nullopt);
  SetAppId("com.example.app", 77);
  EXPECT_EQ(CarouselFolder(), Resources() + L"\\77_com.example.app");
  EXPECT_EQ(AppIconFile(), Resources() + L"\\com.example.app.png");
  SetAppId("..\\..\\Windows");
  EXPECT_EQ(CarouselFolder(), std::nullopt);
  EXPECT_EQ(AppIconFile(), std::nullopt);
}

TEST_F(InstallResourcesTest, DownloadsADecodablePictureOverHttpsOnly) {
  EXPECT_TRUE(DownloadImage(backend_->Url("/img/a.png"), Target(), false));
  EXPECT_TRUE(TargetExists());

  // The good file goes first, so that the last existence check speaks only of the refused
  // addresses.
  fs::remove(*platform::HostPath(Target()));
  std::string plain = backend_->Url("/img/a.png");
  plain.replace(0, 5, "http");
  // The second try is allowed here, so the refusal has to hold for both routes.
  EXPECT_FALSE(DownloadImage(plain, Target(), true));
  EXPECT_FALSE(DownloadImage("file:///etc/passwd", Target(), true));
  EXPECT_FALSE(TargetExists());
  EXPECT_EQ(backend_->Requests("/img/a.png").size(), 1u) << "only the https address was asked for";
}

TEST_F(InstallResourcesTest, BytesThatDoNotDecodeAreRemoved) {
  backend_->SetFile({"/img/noise.png", 2048, 7, std::nullopt});
  EXPECT_FALSE(DownloadImage(backend_->Url("/img/noise.png"), Target(), true));
  EXPECT_FALSE(TargetExists());
}

TEST_F(InstallResourcesTest, SizeCapHoldsWhileTheBytesArrive) {
  // 64 MiB, announced and not: both routes stop near the cap instead of taking it all.
  constexpr std::uint64_t kHuge = 64ull << 20;
  backend::Fault chunked;
  chunked.no_length = true;
  backend_->SetFile({"/img/huge.png", kHuge, 3, std::nullopt});
  backend_->SetFile({"/img/huge_chunked.png", kHuge, 3, chunked});
  for (const char* path : {"/img/huge.png", "/img/huge_chunked.png"}) {
    EXPECT_FALSE(DownloadImage(backend_->Url(path), Target(), true)) << path;
    EXPECT_FALSE(TargetExists()) << path;
    const auto requests = backend_->Requests(path);
    // Passing the cap on the first route still leads to the second, which has to hold the cap by
    // itself.
    EXPECT_EQ(requests.size(), 2u) << path << ": libcurl, then WinHTTP";
    for (const auto& request : requests) EXPECT_LT(request.bytes_sent, kHuge / 2) << path;
  }
  // Exactly at the cap is still a picture's size.
  backend_->SetFile({"/img/at_cap.bin", kMaxImageBytes, 4, std::nullopt});
  // The result is false here too, so only the byte count tells the two cases apart: the whole file
  // was sent, and decoding refused it.
  EXPECT_FALSE(DownloadImage(backend_->Url("/img/at_cap.bin"), Target(), false));
  EXPECT_EQ(backend_->Requests("/img/at_cap.bin").front().bytes_sent, kMaxImageBytes) << "read whole, then not decoded";
}

TEST_F(InstallResourcesTest, WinHttpTakesOverWhenLibcurlFails) {
  backend::Fault once;
  once.times = 1;
  once.status = 503;
  backend_->SetDiskFile({"/img/flaky.png", png_, once});
  EXPECT_FALSE(DownloadImage(backend_->Url("/img/flaky.png"), Target(), false));
  // The 503 answers one request only and the call above used it up. Setting the file again arms it
  // anew; without that libcurl would succeed and WinHTTP would not be tried.
  backend_->SetDiskFile({"/img/flaky.png", png_, once});
  EXPECT_TRUE(DownloadImage(backend_->Url("/img/flaky.png"), Target(), true));
  EXPECT_TRUE(TargetExists());
}

// A stop (the window ending) cuts a picture that drips in on either route, leaves no file and
// tries no other route.
TEST_F(InstallResourcesTest, AStopEndsTheDownloadUnderWay) {
  constexpr std::uint64_t kSize = 1 << 20;  // four minutes at the drip's rate
  backend::Fault drip;
  drip.rate_limit = 4096;
  backend_->SetFile({"/img/slow.png", kSize, 5, drip});
  // libcurl takes no redirect, WinHTTP follows it to the dripping picture.
  backend::Fault moved;
  moved.redirect = "/img/slow.png";
  backend_->SetFile({"/img/moved.png", kSize, 5, moved});
  for (const char* path : {"/img/slow.png", "/img/moved.png"}) {
    SCOPED_TRACE(path);
    backend_->ClearRequests();
    std::stop_source stop;
    bool loaded = true;
    std::thread download([&] { loaded = DownloadImage(backend_->Url(path), Target(), true, HttpBounds{stop.get_token()}); });
    // Once the picture's bytes flow.
    fixtures::WaitUntil([&] { return backend_->BytesSent("/img/slow.png") != 0; }, std::chrono::seconds(30));
    stop.request_stop();
    // The join makes `loaded` readable here without a race.
    download.join();
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(TargetExists());
    const auto requests = backend_->Requests("/img/slow.png");
    // For the slow picture the one request is libcurl's, so WinHTTP was not tried after the stop.
    // For the moved one it is WinHTTP's, made after the redirect.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_LT(requests[0].bytes_sent, kSize);
  }
}

}  // namespace
