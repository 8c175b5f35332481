/*
 * Runs transfers through the kit against a test server and gathers what the kit's callbacks
 * report. Serve has to come first, as it creates the server whose URLs the transfers use. Start is
 * the base of the other transfer helpers: it hands the kit three callbacks that write into an
 * Observed under its mutex, and Download and StartAndStopAfter wait on the future it returns. To
 * test resuming, stop a transfer part way, then call ContinueOnOneConnection with the same target
 * to fetch the rest.
 */
#include "download_fixture.h"

#include "common/curl_global.h"

namespace downloader_test {

void DownloadTest::SetUp() {
  InitCurlGlobal();
  std::filesystem::create_directories(Target("x").parent_path());
}

void DownloadTest::TearDown() { backend_.reset(); }

void DownloadTest::Serve(const std::string& path, std::uint64_t size, std::uint32_t seed,
                         std::optional<backend::Fault> fault) {
  backend::Scenario scenario;
  scenario.files.push_back({path, size, seed, fault});
  backend_ = std::make_unique<backend::TestBackend>(scenario);
}

backend::Fault DownloadTest::RateLimited(std::uint64_t bytes_per_second) {
  backend::Fault fault;
  fault.rate_limit = bytes_per_second;
  return fault;
}

std::filesystem::path DownloadTest::Target(const std::string& name) const { return root_.Path() / "downloads" / name; }

// The callbacks keep a reference to observed, so it must outlive the transfer.
std::shared_future<teemo::Result> DownloadTest::Start(teemo::Teemo& kit, const std::string& url,
                                                      const std::filesystem::path& target, Observed& observed) {
  return kit.start(
      url, target.string(),
      [&observed](teemo::Result result) {
        std::lock_guard lock(observed.mutex);
        observed.result = result;
        ++observed.result_calls;
      },
      [&observed](std::int64_t total, std::int64_t downloaded) {
        std::lock_guard lock(observed.mutex);
        observed.total = total;
        observed.downloaded = downloaded;
        ++observed.progress_calls;
      },
      [&observed](std::int64_t speed) {
        std::lock_guard lock(observed.mutex);
        observed.speeds.push_back(speed);
      });
}

teemo::Result DownloadTest::Download(teemo::Teemo& kit, const std::string& url, const std::filesystem::path& target,
                                     Observed& observed) {
  return Start(kit, url, target, observed).get();
}

std::shared_future<teemo::Result> DownloadTest::StartAndStopAfter(teemo::Teemo& kit, const std::string& url,
                                                                  const std::filesystem::path& target,
                                                                  std::uint64_t bytes) {
  Observed observed;
  auto future = Start(kit, url, target, observed);
  while (future.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    std::lock_guard lock(observed.mutex);
    // Leaving the loop also releases the lock, so stop() runs without it and a callback waiting
    // for the mutex can finish. More than the asked bytes may have arrived by then, as the count
    // is looked at about every 10 ms.
    if (observed.downloaded >= static_cast<std::int64_t>(bytes)) break;
  }
  kit.stop();
  future.wait();  // the callbacks refer to `observed`
  return future;
}

std::uint64_t DownloadTest::ContinueOnOneConnection(teemo::Teemo& kit, const std::string& path,
                                                    const std::filesystem::path& target) {
  backend_->SetFault(path, std::nullopt);
  // The earlier transfer's requests are forgotten here, so the sum returned covers this run alone.
  backend_->ClearRequests();
  EXPECT_TRUE(kit.setThreadNum(1));
  Observed again;
  EXPECT_EQ(Download(kit, backend_->Url(path), target, again), teemo::SUCCESSED);
  return backend_->BytesSent(path);
}

std::size_t DownloadTest::GetCount(const std::string& path) const {
  std::size_t count = 0;
  for (const auto& request : backend_->Requests(path)) count += request.method == "GET";
  return count;
}

}  // namespace downloader_test
