// What the kit hands its content functor (the file in order, while it lands, again from the
// first byte after a resume), and the file size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "backend/generated_content.h"
#include "common/base/md5.h"
#include "common/base/text_util.h"
#include "download_fixture.h"

namespace downloader_test {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// A digest of what the content functor passed, and how far it was when progress was reported.
struct Digest {
  Md5Context context;
  std::atomic<std::uint64_t> fed{0};
  std::atomic<std::uint64_t> fed_before_the_end{0};  // most fed at a progress report short of the total
  std::atomic<std::uint64_t> fed_at_result{0};

  std::string Hex() {
    const auto digest = context.Finish();
    std::string hex = ToHexUpper(digest.data(), digest.size());
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
    return hex;
  }
};

std::shared_future<teemo::Result> StartDigesting(teemo::Teemo& kit, const std::string& url,
                                                 const std::filesystem::path& target, Digest& digest) {
  return kit.start(
      url, target.string(), [&digest](teemo::Result) { digest.fed_at_result = digest.fed.load(); },
      [&digest](std::int64_t total, std::int64_t downloaded) {
        if (downloaded < total) digest.fed_before_the_end = std::max(digest.fed_before_the_end.load(), digest.fed.load());
      },
      nullptr,
      [&digest](const char* data, std::size_t size) {
        digest.context.Update(data, size);
        digest.fed += size;
      });
}

TEST_F(DownloadTest, ContentPassesInOrderWhileTheFileLands) {
  const std::uint64_t size = 24 * kMiB + 333;
  Serve("/files/h.7z", size, 17, RateLimited(3 * kMiB));
  teemo::Teemo kit;
  kit.setThreadNum(8);
  Digest digest;
  ASSERT_EQ(StartDigesting(kit, backend_->Url("/files/h.7z"), Target("h.7z"), digest).get(), teemo::SUCCESSED);
  EXPECT_EQ(digest.fed_at_result, size) << "the whole file before the result";
  // How far the hashing follows depends on the share of the processor it gets (the benchmark
  // measures that); that it starts before the last byte lands does not.
  EXPECT_GT(digest.fed_before_the_end, 0u) << "read while the connections still filled the rest";
  EXPECT_EQ(digest.Hex(), backend::GeneratedContentMd5(17, size));
}

// After a stop, the next start passes the file from its first byte again (what was on disk
// included); servers without ranges or length pass it once it is whole.
TEST_F(DownloadTest, ContentStartsOverWithEachTransfer) {
  const std::uint64_t size = 6 * kMiB + 5;
  Serve("/files/r.7z", size, 19, RateLimited(2 * kMiB));
  teemo::Teemo kit;
  kit.setThreadNum(3);
  ASSERT_EQ(StartAndStopAfter(kit, backend_->Url("/files/r.7z"), Target("r.7z"), 2 * kMiB).get(), teemo::CANCELED);
  backend_->SetFault("/files/r.7z", std::nullopt);
  Digest resumed;
  ASSERT_EQ(StartDigesting(kit, backend_->Url("/files/r.7z"), Target("r.7z"), resumed).get(), teemo::SUCCESSED);
  EXPECT_EQ(resumed.fed_at_result, size);
  EXPECT_EQ(resumed.Hex(), backend::GeneratedContentMd5(19, size));

  for (const bool no_length : {false, true}) {
    backend::Fault whole;
    whole.no_range = !no_length;
    whole.no_length = no_length;
    backend_->SetFile({"/files/s.7z", size, 23, whole});
    std::filesystem::remove(Target("s.7z"));
    Digest streamed;
    ASSERT_EQ(StartDigesting(kit, backend_->Url("/files/s.7z"), Target("s.7z"), streamed).get(), teemo::SUCCESSED);
    EXPECT_EQ(streamed.Hex(), backend::GeneratedContentMd5(23, size)) << no_length;
  }
}

// A file over the limit is refused before its body when its size is announced, else while the
// body passes the limit; a file of the limit's size arrives.
TEST_F(DownloadTest, TheSizeLimitHolds) {
  const std::uint64_t limit = 2 * kMiB;
  backend::Scenario scenario;
  backend::Fault no_length;
  no_length.no_length = true;
  scenario.files.push_back({"/files/exact.7z", limit, 1, std::nullopt});
  scenario.files.push_back({"/files/over.7z", 64 * kMiB, 2, std::nullopt});
  scenario.files.push_back({"/files/endless.7z", 64 * kMiB, 3, no_length});
  backend_ = std::make_unique<backend::TestBackend>(scenario);
  teemo::Teemo kit;  // one connection: no split costs a few bytes twice
  kit.setMaxFileSize(limit);
  const struct {
    const char* path;
    teemo::Result result;
    std::uint64_t most_sent;
  } cases[] = {{"/files/exact.7z", teemo::SUCCESSED, limit + 1},
               {"/files/over.7z", teemo::FILE_TOO_LARGE, 1},
               {"/files/endless.7z", teemo::FILE_TOO_LARGE, 16 * kMiB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto target = Target(std::filesystem::path(c.path).filename().string());
    Observed observed;
    EXPECT_EQ(Download(kit, backend_->Url(c.path), target, observed), c.result);
    EXPECT_EQ(std::filesystem::exists(target), c.result == teemo::SUCCESSED);
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".teemo_part"));
    EXPECT_LE(backend_->BytesSent(c.path), c.most_sent);
  }
}

}  // namespace
}  // namespace downloader_test
