/*
 * Prepares the process-wide state an engine test runs against and gives the test its inputs and
 * observations. SetUp must run first, because the serving and reply helpers go through the back
 * end it starts. A test usually passes the entries from ServeArchive through ReplyBody to
 * ReplyWith, runs an engine, then polls the log, which is read back from disk.
 */
#include "engine_fixture.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "common/logger.h"
#include "common/request_monitor.h"
#include "global_config.h"
#include "installer_backend.h"
#include "win32/clock.h"
#include "win32/system_root.h"

namespace engine_test {

void EngineTest::SetUp() {
  platform::clock::SetManual(true);
  backend_ = StartInstallerWithBackend();
  Configure(1, "Brenvik");
}

// The event sink is static state, so one left set by a test would carry over into the next.
void EngineTest::TearDown() {
  backend_.reset();
  RequestMonitor::SetEventSink(nullptr);
}

// Writes to the GlobalConfig singleton, so values last until the next call; SetUp calls it for
// each test, and a test may call it again.
void EngineTest::Configure(int action, const std::string& sdk_product, std::uint64_t channel) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_action = action;
  config.sdk_product = sdk_product;
  config.engine_type = 1;
  config.full_install = false;
  config.component_dir = ComponentDir();
  config.data_dir = L"C:\\CorvaneData";
  config.install_config.Update([&](InstallConfig& install) {
    install.channel_id = channel;
    install.app_id = "com.example.app";
    install.client_type = -1;
  });
  config.install_error_code = 0;
  config.detail_code_0 = config.detail_code_1 = config.detail_code_2 = config.detail_code_3 = 0;
}

// Serving a name again replaces its stored archive, so Archive(name) describes the latest build.
nlohmann::json EngineTest::ServeArchive(const std::string& name, int type, std::uint64_t bytes, int files,
                                        std::uint32_t seed) {
  const std::filesystem::path folder = root_.Path() / "archives";
  std::filesystem::create_directories(folder);
  archives_[name] = fixtures::BuildComponentArchive(folder / (name + ".7z"), files, bytes, seed);
  const std::string path = "/components/" + name + ".7z";
  backend_->SetDiskFile({path, archives_[name].path, std::nullopt});
  return fixtures::ComponentEntry(archives_[name], type, name, backend_->Url(path));
}

// Throws std::out_of_range for a name that was not served.
const fixtures::ComponentArchive& EngineTest::Archive(const std::string& name) const { return archives_.at(name); }

nlohmann::json EngineTest::ReplyBody(const std::vector<nlohmann::json>& components, const std::optional<std::string>& exp_id) {
  nlohmann::json data = {{"version", "3.2.1.0"}, {"components", nlohmann::json(components)}};
  if (exp_id) data["exp_id"] = *exp_id;
  return {{"code", 0}, {"data", data}};
}

void EngineTest::ReplyWith(const nlohmann::json& body) {
  backend_->SetClientUpdate({std::nullopt, std::nullopt, {{200, body, 0}}});
}

std::filesystem::path EngineTest::HostComponentDir() { return *platform::HostPath(ComponentDir()); }

std::string EngineTest::LogText() {
  const auto path = platform::HostPath(Logger::Instance().FilePath());
  // An unmapped path and a file that can't be opened both read as an empty log, so pollers simply
  // keep waiting.
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool EngineTest::WaitLogged(const std::string& text, std::chrono::milliseconds limit) {
  return WaitLoggedTimes(text, 1, limit);
}

bool EngineTest::WaitLoggedTimes(const std::string& text, std::size_t times, std::chrono::milliseconds limit) {
  const auto count = [&] {
    const std::string log = LogText();
    std::size_t found = 0;
    // Stepping by one character counts overlapping matches: "aa" in "aaa" is found at 0 and 1. The
    // scan stops once `times` is reached.
    for (std::size_t at = log.find(text); at != std::string::npos && found < times; at = log.find(text, at + 1)) ++found;
    return found;
  };
  // Real time, not the manual clock, bounds the wait. The log is checked before the deadline, so
  // even a zero limit looks once.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (count() < times) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace engine_test
