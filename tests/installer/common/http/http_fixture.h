// Fixture for the HTTP helper tests: a fresh system root, the HTTPS test back end (its CA
// trusted by the root), and a recorder of the "cgi_monitor" events the helpers report.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/test_backend.h"
#include "fixtures/closed_port.h"
#include "fixtures/scratch_root.h"

namespace http_test {

using Params = std::map<std::string, std::string>;

class HttpTest : public fixtures::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  backend::TestBackend& Backend() { return *backend_; }
  std::vector<Params> Events();
  // A Windows path on drive C (its folder created) and the host path behind it.
  std::wstring Target(const std::wstring& name);
  static std::filesystem::path Host(const std::wstring& windows_path);
  static std::string ReadHostFile(const std::filesystem::path& path);
  static void WriteHostFile(const std::filesystem::path& path, const std::string& bytes);
  // A loopback port that refuses connections for the whole test.
  int ClosedPort() const { return closed_port_.port(); }

  std::unique_ptr<backend::TestBackend> backend_;

 private:
  fixtures::ClosedPort closed_port_;
  std::mutex mutex_;
  std::vector<Params> events_;
};

}  // namespace http_test
