/*
 * Finishes the process-wide setup first, then creates the back end with a default scenario. Its
 * port can be asked for only once the object exists, so the root's settings are patched last. The
 * caller owns the returned back end.
 */
#include "installer_backend.h"

#include <string>

#include "common/http/curl_global.h"
#include "common/base/logger.h"
#include "common/config/multi_inst.h"
#include "common/http/request_monitor.h"
#include "win32/system_root.h"

namespace engine_test {

std::unique_ptr<backend::TestBackend> StartInstallerWithBackend() {
  InitCurlGlobal();
  MultiInst::GetInstance().Init(L"Corvane");
  Logger::Instance().Start("corvane_install", std::ios::app);
  RequestMonitor::SetEventSink([](const std::string&, const RequestMonitor::Params&) {});
  auto backend = std::make_unique<backend::TestBackend>(backend::Scenario{});
  const std::string host = "127.0.0.1:" + std::to_string(backend->Port());
  platform::SystemRoot::Get().PatchMachine({{"settings", {{"backend_host", host}, {"backend_test_host", host}}}});
  return backend;
}

}  // namespace engine_test
