// The Install engine with test doubles for its component installation steps (each recorded, and
// one of them made to fail on request; with `real_steps` the engine's own steps run and are
// recorded too), and its stages and download operations opened to the tests. The steps run on
// the engine thread; read `Steps` after the run.
#pragma once

#include <string>
#include <vector>

#include "global_config.h"
#include "impl/install.h"

namespace engine_test {

class TestInstall final : public Install {
 public:
  using Install::Install;

  // The step that fails (recording InstallErrorCode 4), none when empty.
  std::string failing_step;
  // The engine's own steps run instead of the doubles.
  bool real_steps = false;
  std::vector<std::string> Steps() const { return steps_; }

  using Install::CheckComponentCache;
  using Install::Download;
  using Install::DownloadStage;
  using Install::FetchCompInfo;
  using Install::InstallStage;
  using Install::NotifyDownloadInit;
  using Install::OnDownloadProgress;
  using Install::RequestCompInfo;
  using Install::SpeedBasedRetryStrategy;
  using Install::TotalBytes;
  using InstallImpl::BadExit;
  using InstallImpl::Components;
  using InstallImpl::NotifyComplete;
  using InstallImpl::NotifyError;
  using InstallImpl::NotifyInstallEnd;
  using InstallImpl::NotifyInstalling;
  using InstallImpl::NotifyInstallStart;
  using InstallImpl::NotifyStart;
  using InstallImpl::ExecuteSetup;
  using InstallImpl::HeldArchivePath;
  using InstallImpl::StagingRoot;
  using InstallImpl::UnzipComponent;
  using InstallImpl::WaitForFileLanded;
  using InstallImpl::setup_time_limit_ms_;

 protected:
  bool SetPreRegistry() override { return Step("SetPreRegistry", [this] { return InstallImpl::SetPreRegistry(); }); }
  bool ReleaseUnzipTool() override { return Step("ReleaseUnzipTool", [this] { return InstallImpl::ReleaseUnzipTool(); }); }
  bool InstallComps() override {
    if (!real_steps)
      for (std::size_t i = 0; i < Components().size(); ++i) NotifyInstalling(i, static_cast<std::int32_t>(Components()[i].type));
    return Step("InstallComps", [this] { return InstallImpl::InstallComps(); });
  }
  bool SetPostRegistry() override { return Step("SetPostRegistry", [this] { return InstallImpl::SetPostRegistry(); }); }
  void RegisterUninstall() override {
    steps_.push_back("RegisterUninstall");
    if (real_steps) InstallImpl::RegisterUninstall();
  }
  void SetAutoStart() override {
    steps_.push_back("SetAutoStart");
    if (real_steps) InstallImpl::SetAutoStart();
  }

 private:
  template <class Real>
  bool Step(const std::string& name, Real real) {
    steps_.push_back(name);
    if (real_steps) return real();
    if (name != failing_step) return true;
    GlobalConfig::Instance().install_error_code = kRegistryWriteFailed;
    return false;
  }

  std::vector<std::string> steps_;
};

}  // namespace engine_test
