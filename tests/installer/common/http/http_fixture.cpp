/*
 * Gives each test its own HTTPS back end and collects the parameters of each event that
 * RequestMonitor emits. SetUp installs a sink that appends to events_ under mutex_, and Events()
 * copies the list under the same lock.
 */
#include "http_fixture.h"

#include <windows.h>

#include <fstream>
#include <sstream>

#include "common/http/curl_global.h"
#include "common/http/request_monitor.h"
#include "win32/system_root.h"

namespace http_test {

void HttpTest::SetUp() {
  InitCurlGlobal();
  backend_ = std::make_unique<backend::TestBackend>(backend::Scenario{});
  RequestMonitor::SetEventSink([this](const std::string& event, const Params& params) {
    EXPECT_EQ(event, "cgi_monitor");
    std::lock_guard lock(mutex_);
    events_.push_back(params);
  });
}

void HttpTest::TearDown() {
  // The sink captures this, so it is detached before the fixture and its event list go away.
  RequestMonitor::SetEventSink(nullptr);
  backend_.reset();
}

std::vector<Params> HttpTest::Events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::wstring HttpTest::Target(const std::wstring& name) {
  // The result is ignored: on a second call the folder already exists, and the path is still
  // valid.
  CreateDirectoryW(L"C:\\Downloads", nullptr);
  return L"C:\\Downloads\\" + name;
}

std::filesystem::path HttpTest::Host(const std::wstring& windows_path) {
  // A path without a host counterpart gives an empty path.
  return platform::HostPath(windows_path).value_or(std::filesystem::path());
}

std::string HttpTest::ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void HttpTest::WriteHostFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace http_test
