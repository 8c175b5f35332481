// The Install engine with test doubles for its component installation steps (each recorded, and
// one of them made to fail on request), and its stages and download operations opened to the
// tests. The steps run on the engine thread; read `Steps` after the run.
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
  using InstallImpl::WaitForFileLanded;

 protected:
  bool SetPreRegistry() override { return Step("SetPreRegistry"); }
  bool ReleaseUnzipTool() override { return Step("ReleaseUnzipTool"); }
  bool InstallComps() override {
    for (std::size_t i = 0; i < Components().size(); ++i) NotifyInstalling(i, static_cast<std::int32_t>(Components()[i].type));
    return Step("InstallComps");
  }
  bool SetPostRegistry() override { return Step("SetPostRegistry"); }
  void RegisterUninstall() override { Step("RegisterUninstall"); }
  void SetAutoStart() override { Step("SetAutoStart"); }

 private:
  bool Step(const std::string& name) {
    steps_.push_back(name);
    if (name != failing_step) return true;
    GlobalConfig::Instance().install_error_code = kRegistryWriteFailed;
    return false;
  }

  std::vector<std::string> steps_;
};

}  // namespace engine_test
