// Fixture for downloader tests: a fresh system root, an HTTPS test back end serving generated
// files, and a helper that runs one download with the kit and records what its callbacks saw.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/generated_content.h"
#include "backend/test_backend.h"
#include "fixtures/scratch_root.h"
#include "teemo/teemo.h"

namespace downloader_test {

// What the callbacks of one transfer reported (written on the kit thread).
struct Observed {
  std::mutex mutex;
  std::vector<std::int64_t> speeds;
  std::int64_t total = 0;
  std::int64_t downloaded = 0;
  int progress_calls = 0;
  int result_calls = 0;
  teemo::Result result = teemo::UNKNOWN_ERROR;
};

class DownloadTest : public fixtures::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the back end with one generated file at `path`.
  void Serve(const std::string& path, std::uint64_t size, std::uint32_t seed,
             std::optional<backend::Fault> fault = std::nullopt);
  static backend::Fault RateLimited(std::uint64_t bytes_per_second);
  std::filesystem::path Target(const std::string& name) const;
  // Starts a transfer whose callbacks fill `observed`.
  std::shared_future<teemo::Result> Start(teemo::Teemo& kit, const std::string& url,
                                          const std::filesystem::path& target, Observed& observed);
  // Runs one transfer to its end.
  teemo::Result Download(teemo::Teemo& kit, const std::string& url, const std::filesystem::path& target,
                         Observed& observed);
  // Starts a transfer and stops it once `bytes` have arrived (or it ended first).
  std::shared_future<teemo::Result> StartAndStopAfter(teemo::Teemo& kit, const std::string& url,
                                                      const std::filesystem::path& target, std::uint64_t bytes);
  // Lifts the fault on the file at `path` and downloads it on one connection, which takes the
  // saved segments one after another (so the bytes sent are exact); the bytes the back end sent.
  std::uint64_t ContinueOnOneConnection(teemo::Teemo& kit, const std::string& path, const std::filesystem::path& target);
  static std::string Md5OfFile(const std::filesystem::path& path) { return backend::FileMd5(path); }
  // GET requests (probe included) the back end saw for `path`.
  std::size_t GetCount(const std::string& path) const;

  std::unique_ptr<backend::TestBackend> backend_;
};

}  // namespace downloader_test
