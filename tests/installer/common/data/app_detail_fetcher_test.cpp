// The app-detail fetcher against the test back end's app-detail service: the request, the memory
// cache, the stored copy in "Configs.db" and when it stands in, and hostile answers.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "backend/post_service.h"
#include "common/config/config_table.h"
#include "common/data/app_detail_fetcher.h"
#include "common/config/multi_inst.h"
#include "fetcher_fixture.h"

namespace {

using backend::PostReply;
using nlohmann::json;
namespace hostile = backend::hostile;

constexpr char kAppDetail[] = "/pc_kio_client/pckio_get_app_detail";

// The fractional game_type is there on purpose: it has to be read as 2.
const json kGame = {{"pkg_name", "com.halvex.game"}, {"app_name", "星海"}, {"icon", "https://img/i.png"},
                    {"downloader_icon", "https://img/d.png"}, {"game_type", 2.7}};

// Store and Stored reach the fetcher's own row in Configs.db through a separate table, so a test
// can plant a copy or look at one without calling the fetcher.
class AppDetailFetcherTest : public data_test::FetcherTest {
 protected:
  static std::wstring ConfigsPath() {
    return MultiInst::GetInstance().GetUserDataPath(UserDataDir::kDb, true) + L"\\Configs.db";
  }
  static std::optional<config_table::ConfigRow> Stored(const std::string& pkg_name) {
    config_table::ConfigTable table(ConfigsPath(), "");
    // The package name is part of the row key, so each package has its own copy.
    return table.Get("corvane." + pkg_name + ".fetcher.cache.app_detail");
  }
  static void Store(const std::string& pkg_name, const json& detail) {
    config_table::ConfigTable table(ConfigsPath(), "");
    // The detail goes in as plain text in the value column, with encryption off.
    table.Set({"corvane." + pkg_name + ".fetcher.cache.app_detail", detail.dump(), false, {}});
  }
  // Counts what reached the service, which is how the tests tell an answer from the memory cache
  // from a new request.
  std::size_t Asked() const { return backend_->Requests(kAppDetail).size(); }
};

TEST_F(AppDetailFetcherTest, AnswerIsStoredAndCachedForTheProcess) {
  // The test expects exactly one request, so this package must not be in the process-wide cache
  // when it starts.
  app_detail_->SetApp("com.halvex.game", kGame);
  const auto detail = AppDetailFetcher::Fetch("com.halvex.game");
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->game_type, 2);
  EXPECT_FALSE(detail->developer.has_value());

  const auto requests = backend_->Requests(kAppDetail);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 200) << "the service took the request";
  const json body = json::parse(requests[0].body);
  EXPECT_EQ(body["pkg_name"], "com.halvex.game");
  EXPECT_EQ(body["env_info"].size(), 29u) << "the environment record of this moment";
  EXPECT_EQ(requests[0].headers.find("Duv-Access-Businessid")->second, "pc_kio");

  const auto row = Stored("com.halvex.game");
  ASSERT_TRUE(row.has_value());
  // Both sides are compared as parsed JSON, so key order and spacing in the stored text do not
  // matter.
  EXPECT_EQ(json::parse(row->value), AppDetail::ToJson(*detail));
  EXPECT_FALSE(json::parse(row->value).contains("developer"));

  // Asked again in this process: the memory cache answers, even when the service has changed.
  app_detail_->SetApp("com.halvex.game", json::object());
  EXPECT_EQ(AppDetailFetcher::Fetch("com.halvex.game"), detail);
  EXPECT_EQ(Asked(), 1u);
  // A name differing in letter case is another package.
  EXPECT_FALSE(AppDetailFetcher::Fetch("com.Halvex.game").has_value());
  EXPECT_EQ(Asked(), 2u);
}

TEST_F(AppDetailFetcherTest, StoredCopyStandsInOnlyForAnAnswerWithoutAUsableDetail) {
  json stored = kGame;
  stored["pkg_name"] = "com.stored.app";
  // This name differs from the one in the service's answers, so it identifies the stored copy as
  // the source.
  stored["app_name"] = "stored";
  Store("com.stored.app", stored);
  const struct {
    const char* name;
    std::optional<PostReply> reply;  // none: the service's own answer (without the package)
    bool stored_copy;
  } cases[] = {
      {"package not in the answer", std::nullopt, true},
      {"detail missing a key", PostReply{200, json{{"data", {{"apps", {{"com.stored.app", {{"app_name", "x"}}}}}}}}.dump(), 0}, true},
      {"apps is a list", PostReply{200, R"({"data":{"apps":[]}})", 0}, true},
      {"malformed", hostile::Malformed(), true},
      {"deeply nested", hostile::DeeplyNested(200000), true},
      {"server error", hostile::Status(500), false},
      {"empty body", PostReply{200, "", 0}, false},
      {"oversize", hostile::Oversize(9 * 1024 * 1024), false},
  };
  for (const auto& c : cases) {
    // A scripted reply serves the next request. The case without one leaves the service to answer
    // for a package it was never given.
    if (c.reply) app_detail_->Script(*c.reply);
    const auto detail = AppDetailFetcher::Fetch("com.stored.app");
    EXPECT_EQ(detail.has_value(), c.stored_copy) << c.name;
    if (detail) {
      EXPECT_EQ(detail->app_name, "stored") << c.name;
    }
  }
  // The stored copy never entered the memory cache: every call asked the service.
  EXPECT_EQ(Asked(), std::size(cases));
}

TEST_F(AppDetailFetcherTest, AnswerDrippingPastTheTimeLimitGivesNothing) {
  // The limit has to be shortened before Fetch, or the test would wait out the normal one.
  ShortenPostTime();
  json slow = kGame;
  slow["pkg_name"] = "com.slow.game";
  // A usable copy is stored, so the empty result shows that a timeout does not fall back to it.
  Store("com.slow.game", slow);
  // The service's own answer, at a rate that takes minutes.
  app_detail_->Script(hostile::Dripped(PostReply{200, json{{"data", {{"apps", {{"com.slow.game", slow}}}}}}.dump(), 0}, 2));
  EXPECT_FALSE(AppDetailFetcher::Fetch("com.slow.game").has_value());
}

TEST_F(AppDetailFetcherTest, ThreadsAskingAtOnceEachGetTheDetail) {
  app_detail_->SetApp("com.halvex.game", kGame);
  // All four slots exist before the threads start, and each thread writes only its own. The vector
  // does not grow, so the references stay valid and no lock is needed.
  std::vector<std::optional<AppDetail>> details(4);
  {
    // The jthreads join when this block ends, so the results are read only after every thread has
    // finished.
    std::vector<std::jthread> threads;
    for (auto& detail : details) threads.emplace_back([&detail] { detail = AppDetailFetcher::Fetch("com.halvex.game"); });
  }
  for (const auto& detail : details) {
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(detail->app_name, "星海");
  }
  // Threads that missed the cache asked on their own; afterwards the cache answers.
  const std::size_t asked = Asked();
  // Between one and four requests are possible, depending on timing, so only the lower bound is
  // fixed.
  EXPECT_GE(asked, 1u);
  EXPECT_TRUE(AppDetailFetcher::Fetch("com.halvex.game").has_value());
  EXPECT_EQ(Asked(), asked);
}

TEST_F(AppDetailFetcherTest, UnreadableStoredCopyGivesNothing) {
  // The service has not been given this package either, so both sources fail and the damaged copy
  // must not cause an exception.
  Store("com.broken.app", json{{"app_name", "no other keys"}});
  EXPECT_FALSE(AppDetailFetcher::Fetch("com.broken.app").has_value());
}

}  // namespace
