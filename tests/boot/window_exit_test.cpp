// Short runs of the real installer's window that end while the window's background transfers
// (the support-group lookup and the carousel pictures) are still arriving: each run ends
// cleanly, whatever the transfers were doing when it ended.
#include <gtest/gtest.h>

#include <string>

#include "backend/post_service.h"
#include "backend/recall_service.h"
#include "backend/test_backend.h"
#include "fixtures/installer_run.h"
#include "installer_run_test.h"

namespace {

using nlohmann::json;

constexpr std::uint64_t kPictureBytes = 1536 * 1024;
// Each picture takes a quarter of a second and the group's answer about half a second, so
// transfers end, or are still arriving, just as a run ends.
constexpr std::uint64_t kPictureRate = 6 * 1024 * 1024;
constexpr std::uint64_t kRecallRate = 200;
constexpr int kRuns = 16;

class WindowExitTest : public boot_test::InstallerRunTest {};

TEST_F(WindowExitTest, RunsEndingDuringSlowTransfersEndCleanly) {
  backend::TestBackend server(backend::Scenario{});
  json urls = json::array();
  for (int n = 0; n < 4; ++n) {
    const std::string path = "/carousel/" + std::to_string(n) + ".png";
    backend::Fault slow;
    slow.rate_limit = kPictureRate;
    server.SetFile(backend::FileRoute{path, kPictureBytes, static_cast<std::uint32_t>(n + 1), slow});
    urls.push_back(server.Url(path));
  }
  const std::string group = backend::RecallService::AnswerBody(
      {{"content", json::array({{{"zimo_number", 1}, {"zimo_group_link", "https://join.zimo.example/g"}}}).dump()}});
  server.SetPostService(backend::Scenario::kRecallPath, [group](const backend::PostRequest&) {
    return backend::hostile::Dripped(backend::PostReply{200, group, 0}, kRecallRate);
  });
  const std::string base = server.Url("");
  platform::SystemRoot::Get().PatchMachine({{"settings", {{"recall_base_url", base}, {"recall_test_base_url", base}}}});
  // A complete store client: the window is never shown and the run ends at once.
  InstallCompleteStoreClient();
  const fixtures::ConfigBlockOptions block{json{{"carousel_image_url", urls}}.dump()};

  for (int run = 0; run < kRuns; ++run) {
    const fixtures::InstallerRun result = fixtures::RunInstaller(root_.Path(), &block);
    EXPECT_EQ(result.exit_code, 0u) << "run " << run << "\n" << result.log;
  }
  // The runs did end while pictures were on their way.
  std::size_t cut = 0;
  for (const auto& request : server.Requests())
    if (request.path.starts_with("/carousel/") && request.bytes_sent < kPictureBytes) ++cut;
  EXPECT_GT(cut, 0u);
}

}  // namespace
