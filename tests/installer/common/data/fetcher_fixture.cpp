/*
 * Builds the surroundings of a fetcher test: curl and the product instance first, then a local
 * back end with two services attached, then machine settings that send the fetchers to it. The
 * services are constructed on the back end, so it has to exist before them. A test may patch the
 * settings again after SetUp, as ShortenPostTime does.
 */
#include "fetcher_fixture.h"

#include "common/http/curl_global.h"
#include "common/config/multi_inst.h"
#include "win32/system_root.h"

namespace data_test {

void FetcherTest::SetUp() {
  InitCurlGlobal();
  MultiInst::GetInstance().Init(L"Corvane");
  backend_ = std::make_unique<backend::TestBackend>(backend::Scenario{});
  recall_ = std::make_unique<backend::RecallService>(*backend_);
  app_detail_ = std::make_unique<backend::AppDetailService>(*backend_);
  platform::SystemRoot::Get().PatchMachine({{"settings",
                                             {{"recall_base_url", backend_->Url("")},
                                              {"recall_test_base_url", backend_->Url("/debug")},
                                              {"app_detail_base_url", backend_->Url("")}}}});
}

void FetcherTest::ShortenPostTime() {
  platform::SystemRoot::Get().PatchMachine({{"settings", {{"http_post_timeout_ms", "5000"}}}});
}

void FetcherTest::TearDown() {
  backend_.reset();  // stops serving before the services go
}

}  // namespace data_test
