// What the engine benchmarks share: the installer's process-wide state (its log included) on the
// real clock in a scratch root, the HTTPS test back end (which the root's back-end host names) serving component
// archives from disk as the client-update answer, the engine's timed run, and the baselines'
// curl download and openssl MD5 check of the same archives. Header-only; one thread.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend/test_backend.h"
#include "common/curl_global.h"
#include "common/logger.h"
#include "common/multi_inst.h"
#include "common/request_monitor.h"
#include "fixtures/component_archive.h"
#include "fixtures/scratch_root.h"
#include "global_config.h"
#include "test_front_end.h"
#include "test_install.h"
#include "win32/clock.h"
#include "win32/system_root.h"
#include "whole_run.h"

namespace engine_bench {

class Bench final {
 public:
  Bench() {
    platform::clock::SetManual(false);
    InitCurlGlobal();
    MultiInst::GetInstance().Init(L"Corvane");
    // The engine logs as in a real run (the install bench reads its steps back from the log).
    Logger::Instance().Start("corvane_install", std::ios::app);
    RequestMonitor::SetEventSink([](const std::string&, const RequestMonitor::Params&) {});
    platform::SystemRoot::Get().PatchMachine(
        {{"settings", {{"backend_host", "127.0.0.1:" + std::to_string(server_.Port())}}}});
  }

  const std::filesystem::path& Root() const { return root_.Path(); }

  // Serves `archive` at "/components/<name>.7z" as a component of `type`.
  void Serve(const fixtures::ComponentArchive& archive, int type, const std::string& name) {
    const std::string path = "/components/" + name + ".7z";
    server_.SetDiskFile({path, archive.path, std::nullopt});
    components_.push_back(fixtures::ComponentEntry(archive, type, name, server_.Url(path)));
    names_.push_back(name);
    urls_.push_back(server_.Url(path));
    md5s_.push_back(archive.md5);
  }
  const std::vector<std::string>& Names() const { return names_; }
  const std::vector<std::string>& Urls() const { return urls_; }

  // Answers the client-update lookup with every component served.
  void Publish() {
    const nlohmann::json reply = {{"code", 0}, {"data", {{"version", "1.0.0.1"}, {"components", components_}}}};
    server_.SetClientUpdate({std::nullopt, std::nullopt, {{200, reply, 0}}});
  }

  // Runs the engine with the action and folders set in GlobalConfig; exits the benchmark when
  // it fails. Gives the seconds of the run.
  static double RunEngine(bool real_steps) {
    GlobalConfig& config = GlobalConfig::Instance();
    auto front = std::make_shared<engine_test::TestFrontEnd>(false);
    engine_test::TestInstall engine(front);
    engine.real_steps = real_steps;
    const auto start = whole_run::Clock::now();
    if (engine.Main() != 0) {
      std::fprintf(stderr, "engine run failed: %d\n", config.install_error_code.load());
      std::exit(1);
    }
    return whole_run::Seconds(start);
  }

  // Downloads every component with curl into `files` (one after the other, each made durable).
  void CurlEach(const std::vector<std::filesystem::path>& files) const {
    for (std::size_t i = 0; i < files.size(); ++i)
      whole_run::Shell("curl -sS --cacert " + whole_run::Quoted(Root() / "ca.pem") + " -o " +
                       whole_run::Quoted(files[i]) + " '" + urls_[i] + "' && sync --data " +
                       whole_run::Quoted(files[i]));
  }

  // Checks `files` against the components' MD5 with openssl; exits the benchmark on a mismatch.
  void CheckWithOpenssl(const std::vector<std::filesystem::path>& files) const {
    for (std::size_t i = 0; i < files.size(); ++i)
      whole_run::Shell("test \"$(openssl dgst -md5 -r " + whole_run::Quoted(files[i]) + " | cut -c1-32)\" = " +
                       md5s_[i]);
  }

 private:
  fixtures::ScratchRoot root_;
  backend::TestBackend server_{backend::Scenario{}};
  std::vector<nlohmann::json> components_;
  std::vector<std::string> names_, urls_, md5s_;
};

}  // namespace engine_bench
