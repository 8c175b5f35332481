// Fixture of the engine tests: a fresh root whose back-end settings point at the HTTPS test back
// end, a driven clock (retry pauses take no time), the installer's log, a configuration reset
// for each test, and builders for real component archives and the client-update reply that
// lists them. The engine runs in this process with a TestFrontEnd.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/test_backend.h"
#include "fixtures/component_archive.h"
#include "fixtures/scratch_root.h"
#include "test_front_end.h"
#include "test_install.h"

namespace engine_test {

inline constexpr std::uint64_t kChannel = 77001;

class EngineTest : public fixtures::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  backend::TestBackend& Backend() { return *backend_; }
  // Sets the run's install action, sdk product, channel, app id and component folder, and clears
  // the error codes.
  static void Configure(int action, const std::string& sdk_product = "", std::uint64_t channel = kChannel);
  // Builds `name`.7z (real 7z, `bytes` of content in `files` files), serves it at
  // /components/<name>.7z and returns its component-list entry.
  nlohmann::json ServeArchive(const std::string& name, int type, std::uint64_t bytes, int files = 2, std::uint32_t seed = 1);
  const fixtures::ComponentArchive& Archive(const std::string& name) const;
  // A client-update reply body: {"code": 0, "data": {"version", "exp_id"?, "components"}}.
  static nlohmann::json ReplyBody(const std::vector<nlohmann::json>& components, const std::optional<std::string>& exp_id = "exp-7");
  // Answers every client-update request with `body` (status 200).
  void ReplyWith(const nlohmann::json& body);

  // The component folder as the engine uses it, and where it lies on this machine.
  static std::wstring ComponentDir() { return L"C:\\CorvaneData\\Component"; }
  static std::filesystem::path HostComponentDir();
  std::unique_ptr<TestInstall> NewEngine() { return std::make_unique<TestInstall>(front_); }

  // What the installer's log holds now; WaitLogged polls it for `text`.
  static std::string LogText();
  static bool WaitLogged(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Polls until the log holds `text` `times` times.
  static bool WaitLoggedTimes(const std::string& text, std::size_t times,
                              std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::shared_ptr<TestFrontEnd> front_ = std::make_shared<TestFrontEnd>(false);
  std::unique_ptr<backend::TestBackend> backend_;
  std::map<std::string, fixtures::ComponentArchive> archives_;
};

}  // namespace engine_test
