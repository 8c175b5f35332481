// Fixture for the back-end fetchers: a fresh system root whose settings point the recall and
// app-detail services at the HTTPS test back end, with both services attached.
#pragma once

#include <memory>

#include "backend/app_detail_service.h"
#include "backend/recall_service.h"
#include "backend/test_backend.h"
#include "fixtures/scratch_root.h"

namespace data_test {

class FetcherTest : public fixtures::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Holds JSON POSTs to a few seconds in all, so that a dripping answer ends soon.
  static void ShortenPostTime();

  std::unique_ptr<backend::TestBackend> backend_;
  std::unique_ptr<backend::RecallService> recall_;
  std::unique_ptr<backend::AppDetailService> app_detail_;
};

}  // namespace data_test
