// The teemo kit against the HTTPS test back end: whole files, connection counts, servers without
// Range or length, faults, control from other threads and from callbacks, TLS verification.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <thread>

#include "backend/generated_content.h"
#include "download_fixture.h"
#include "fixtures/child_limit.h"
#include "fixtures/child_process.h"
#include "fixtures/wait_until.h"
#include "win32/system_root.h"

namespace downloader_test {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kMiB = 1024 * 1024;

// The parameter is the number of connections given to setThreadNum.
class ConnectionsTest : public DownloadTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConnectionsTest, WholeFileArrivesWithTheRightMd5) {
  // The odd 777 bytes keep the size from dividing evenly: 25166601 bytes over 8 connections leave
  // a remainder of 1, so a split that rounds wrongly shows in the MD5.
  const std::uint64_t size = 24 * kMiB + 777;
  Serve("/files/core.7z", size, 11);
  // A Windows path of the system root: the kit maps it onto drive C's folder.
  const auto folder = platform::HostPath(L"C:\\Downloads");
  // The kit does not create the target's folder: a missing one ends in INVALID_TARGET_FILE_PATH,
  // as BadArgumentsFailOnTheKitThread checks.
  std::filesystem::create_directories(*folder);
  teemo::Teemo kit;
  ASSERT_TRUE(kit.setThreadNum(GetParam()));
  Observed observed;
  ASSERT_EQ(Download(kit, backend_->Url("/files/core.7z"), "C:\\Downloads\\core.7z", observed), teemo::SUCCESSED);

  EXPECT_EQ(Md5OfFile(*folder / "core.7z"), backend::GeneratedContentMd5(11, size));
  EXPECT_EQ(observed.result_calls, 1);
  EXPECT_EQ(observed.total, static_cast<std::int64_t>(size));
  EXPECT_EQ(observed.downloaded, static_cast<std::int64_t>(size));
  EXPECT_EQ(kit.state(), teemo::IDLE);
  EXPECT_FALSE(std::filesystem::exists(*folder / "core.7z.teemo_part"));
  EXPECT_FALSE(std::filesystem::exists(*folder / "core.7z.teemo_state"));
  EXPECT_FALSE(std::filesystem::exists(*folder / "core.7z.teemo_live0"));
  EXPECT_FALSE(std::filesystem::exists(*folder / "core.7z.teemo_live1"));
  // The probe plus one ranged request per connection at least; no byte sent twice beyond the probe.
  EXPECT_GE(GetCount("/files/core.7z"), static_cast<std::size_t>(GetParam()) + 1);
  // Each connection beyond the first is allowed 2 MiB sent twice when segments are split. With 1
  // connection the bound is exactly size + 1, the probe's byte; with 8 it is 14 MiB more.
  EXPECT_LE(backend_->BytesSent("/files/core.7z"), size + 1 + (GetParam() - 1) * 2 * kMiB);
  for (const auto& request : backend_->Requests("/files/core.7z")) EXPECT_FALSE(request.range.empty());
}

INSTANTIATE_TEST_SUITE_P(OneAndEight, ConnectionsTest, ::testing::Values(1, 8));

TEST_F(DownloadTest, ServerWithoutRangeGetsOneConnection) {
  backend::Fault fault;
  fault.no_range = true;
  Serve("/files/plain.7z", 3 * kMiB, 5, fault);
  teemo::Teemo kit;
  // The number set here is an upper bound: without ranges the file cannot be divided, so the kit
  // stays at one connection whatever was asked.
  kit.setThreadNum(8);
  Observed observed;
  ASSERT_EQ(Download(kit, backend_->Url("/files/plain.7z"), Target("plain.7z"), observed), teemo::SUCCESSED);
  EXPECT_EQ(Md5OfFile(Target("plain.7z")), backend::GeneratedContentMd5(5, 3 * kMiB));
  const auto requests = backend_->Requests("/files/plain.7z");
  ASSERT_EQ(requests.size(), 2u) << "the probe, then one whole-body request";
  EXPECT_TRUE(requests[1].range.empty());
}

TEST_F(DownloadTest, ServerWithoutLengthGetsOneConnection) {
  backend::Fault fault;
  fault.no_length = true;
  Serve("/files/chunked.7z", 2 * kMiB + 3, 6, fault);
  teemo::Teemo kit;
  kit.setThreadNum(4);
  Observed observed;
  ASSERT_EQ(Download(kit, backend_->Url("/files/chunked.7z"), Target("chunked.7z"), observed), teemo::SUCCESSED);
  EXPECT_EQ(Md5OfFile(Target("chunked.7z")), backend::GeneratedContentMd5(6, 2 * kMiB + 3));
  // As without ranges, these are the probe and one request for the whole body, although 4
  // connections were allowed.
  EXPECT_EQ(GetCount("/files/chunked.7z"), 2u);
}

TEST_F(DownloadTest, EmptyFileDownloads) {
  Serve("/files/empty.7z", 0, 1);
  teemo::Teemo kit;
  Observed observed;
  ASSERT_EQ(Download(kit, backend_->Url("/files/empty.7z"), Target("empty.7z"), observed), teemo::SUCCESSED);
  // Also proves that the file was created, since file_size throws when there is none.
  EXPECT_EQ(std::filesystem::file_size(Target("empty.7z")), 0u);
}

TEST_F(DownloadTest, DroppedConnectionsAreRetried) {
  backend::Fault fault;
  // 524288 bytes. The probe's single byte stays below this, so it uses up one of the three faulted
  // answers without being cut, which leaves two for the ranged requests.
  fault.drop_after = kMiB / 2;
  fault.times = 3;  // the probe sends 1 byte, then ranged requests are cut
  Serve("/files/flaky.7z", 4 * kMiB, 8, fault);
  teemo::Teemo kit;
  kit.setThreadNum(2);
  Observed observed;
  ASSERT_EQ(Download(kit, backend_->Url("/files/flaky.7z"), Target("flaky.7z"), observed), teemo::SUCCESSED);
  EXPECT_EQ(Md5OfFile(Target("flaky.7z")), backend::GeneratedContentMd5(8, 4 * kMiB));
  // The 5 are the probe, a first request from each of the 2 connections, and a retry for each of
  // the 2 cut requests.
  EXPECT_GE(GetCount("/files/flaky.7z"), 5u);
  // Retries continue where the dropped request stopped: each cut request is followed by one that
  // starts where it stopped. (How many bytes were sent in all depends on how far the other
  // connection ran ahead before it was split, which a busy machine changes.)
  const auto requests = backend_->Requests("/files/flaky.7z");
  // "bytes=FIRST-LAST": FIRST, and the byte count asked for.
  const auto start_of = [](const std::string& range) { return std::stoull(range.substr(range.find('=') + 1)); };
  // For "bytes=1048576-2097151" start_of gives 1048576, because stoull stops at the dash, and this
  // gives 2097151 + 1 - 1048576 = 1048576. Both ends must be present: stoull throws on an empty
  // string.
  const auto length_of = [&](const std::string& range) { return std::stoull(range.substr(range.find('-') + 1)) + 1 - start_of(range); };
  // The faulted ones: which requests they are depends on the order the connections' requests
  // arrive in (a first retry may come before the second connection's request), but each one
  // longer than the fault lets through is cut, and at least one is.
  std::size_t cut = 0;
  // The fault applies to the first `times` requests to arrive, so later ones are not examined for
  // a cut.
  for (std::size_t i = 0; i < std::min<std::size_t>(requests.size(), fault.times); ++i) {
    const auto& request = requests[i];
    // The empty range is tested first because length_of would throw on it. The 1-byte probe is
    // skipped by the length test, as the fault lets it through whole.
    if (request.range.empty() || length_of(request.range) <= *fault.drop_after) continue;
    EXPECT_LT(request.bytes_sent, length_of(request.range)) << request.range;
    ++cut;
    // A request for "bytes=0-2097151" cut after 524288 bytes stopped at 524288, so some later
    // request has to start at exactly that offset. A retry from 0 would fetch the bytes again, and
    // one from further on would leave a hole.
    const std::uint64_t stopped_at = start_of(request.range) + request.bytes_sent;
    EXPECT_TRUE(std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(i) + 1, requests.end(),
                            [&](const auto& later) { return !later.range.empty() && start_of(later.range) == stopped_at; }))
        << "no request continues " << request.range << " at " << stopped_at;
  }
  // Without this the test would pass when the loop skipped all the requests and compared nothing.
  EXPECT_GE(cut, 1u);
}

// A row sets either `status` or `redirect`; the other stays 0 or empty. `expected` also decides
// whether a target file has to exist afterwards.
struct FailureCase {
  const char* name;
  int status;
  const char* redirect;
  teemo::Result expected;
};

class FailureTest : public DownloadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, EndsWithTheResultAndNoTarget) {
  const auto& param = GetParam();
  backend::Scenario scenario;
  backend::Fault fault;
  fault.status = param.status;
  fault.redirect = param.redirect;
  // The two files have the same size but different seeds (3 and 4), so the MD5 check below proves
  // that the bytes came from the redirect's destination.
  scenario.files.push_back({"/files/a.7z", kMiB, 3, fault});
  scenario.files.push_back({"/files/good.7z", kMiB, 4, std::nullopt});
  // The missing file is a route that answers 404, not an absent route. An absent one would be
  // recorded as unexpected and fail the test when the back end ends.
  backend::Fault gone;
  gone.status = 404;
  scenario.files.push_back({"/files/gone.7z", kMiB, 5, gone});
  backend_ = std::make_unique<backend::TestBackend>(scenario);
  teemo::Teemo kit;
  kit.setThreadNum(4);
  Observed observed;
  EXPECT_EQ(Download(kit, backend_->Url("/files/a.7z"), Target("a.7z"), observed), param.expected);
  EXPECT_EQ(observed.result_calls, 1);
  EXPECT_EQ(std::filesystem::exists(Target("a.7z")), param.expected == teemo::SUCCESSED);
  if (param.expected == teemo::SUCCESSED) {
    EXPECT_EQ(Md5OfFile(Target("a.7z")), backend::GeneratedContentMd5(4, kMiB));
  }
}

// The last argument names each case after its row, so a failure reads as
// Statuses/FailureTest.EndsWithTheResultAndNoTarget/NotFound.
INSTANTIATE_TEST_SUITE_P(
    Statuses, FailureTest,
    ::testing::Values(FailureCase{"NotFound", 404, "", teemo::HTTP_STATUS_ERROR},
                      FailureCase{"ServerError", 503, "", teemo::HTTP_STATUS_ERROR},
                      FailureCase{"RedirectToMissing", 0, "/files/gone.7z", teemo::HTTP_STATUS_ERROR},
                      FailureCase{"RedirectToFile", 0, "/files/good.7z", teemo::SUCCESSED}),
    [](const auto& info) { return std::string(info.param.name); });

// An https download never continues over plain http, however the redirect reads; the plain
// server sees no request.
TEST_F(DownloadTest, RedirectAwayFromHttpsIsRefused) {
  // The plain back end has to run before the https one is set up, because the redirect needs its
  // URL.
  backend::Scenario plain_files;
  plain_files.files.push_back({"/files/a.7z", kMiB, 3, std::nullopt});
  backend::TestBackend plain(plain_files, backend::TestBackend::Transport::kPlainHttp);
  backend::Fault to_plain;
  to_plain.redirect = plain.Url("/files/a.7z");
  Serve("/files/a.7z", kMiB, 3, to_plain);
  teemo::Teemo kit;
  kit.setThreadNum(2);
  std::vector<std::string> log;
  kit.setLogFunctor([&log](const std::string& line) { log.push_back(line); });
  Observed observed;
  EXPECT_EQ(Download(kit, backend_->Url("/files/a.7z"), Target("a.7z"), observed), teemo::INSECURE_REDIRECT);
  EXPECT_FALSE(std::filesystem::exists(Target("a.7z")));
  EXPECT_TRUE(plain.Requests().empty());
  EXPECT_EQ(log, std::vector<std::string>{"refused a redirect of " + backend_->Url("/files/a.7z") + " away from https"});

  // A plain http URL may still be redirected to https.
  backend::Fault to_https;
  // The seeds tell the two servers apart again: 3 is the plain server's file, 4 the https one's,
  // and the MD5 below expects 4.
  to_https.redirect = backend_->Url("/files/b.7z");
  plain.SetFile({"/files/b.7z", kMiB, 3, to_https});
  backend_->SetFile({"/files/b.7z", kMiB, 4, std::nullopt});
  EXPECT_EQ(Download(kit, plain.Url("/files/b.7z"), Target("b.7z"), observed), teemo::SUCCESSED);
  EXPECT_EQ(Md5OfFile(Target("b.7z")), backend::GeneratedContentMd5(4, kMiB));
}

TEST_F(DownloadTest, MissingRouteIsRecordedAsUnexpected) {
  Serve("/files/a.7z", kMiB, 3);
  teemo::Teemo kit;
  Observed observed;
  EXPECT_EQ(Download(kit, backend_->Url("/nothing/here"), Target("x"), observed), teemo::HTTP_STATUS_ERROR);
  EXPECT_EQ(kit.lastHttpCode(), 404);
  // Taking the record is part of the test: left in place, it would be reported as a failure when
  // the back end ends.
  EXPECT_EQ(backend_->TakeUnexpected().size(), 1u);
}

TEST_F(DownloadTest, BadArgumentsFailOnTheKitThread) {
  teemo::Teemo kit;
  Observed observed;
  EXPECT_EQ(Download(kit, "ftp://127.0.0.1/x", Target("x"), observed), teemo::INVALID_URL);
  // The folder does not exist. With no server listening on port 1, a result about the path rather
  // than the network shows that the target is checked before any connection is made.
  EXPECT_EQ(Download(kit, "https://127.0.0.1:1/x", (root_.Path() / "no" / "such" / "x").string(), observed),
            teemo::INVALID_TARGET_FILE_PATH);
  EXPECT_EQ(Download(kit, "https://127.0.0.1:1/x", "Q:\\x.7z", observed), teemo::INVALID_TARGET_FILE_PATH);
  // The accepted range is 1 to 100: the values just outside it are refused and the upper end is
  // taken.
  EXPECT_FALSE(kit.setThreadNum(0));
  EXPECT_FALSE(kit.setThreadNum(101));
  EXPECT_TRUE(kit.setThreadNum(100));
}

TEST_F(DownloadTest, UntrustedServerIsRefused) {
  Serve("/files/a.7z", kMiB, 3);
  // Only another CA is trusted now.
  backend::TestCa other;
  // The bundle that holds the running back end's CA is removed before the other CA is written, so
  // that server's certificate can no longer be verified.
  std::filesystem::remove(platform::SystemRoot::Get().CaBundle());
  other.TrustInSystemRoot();
  teemo::Teemo kit;
  Observed observed;
  EXPECT_EQ(Download(kit, backend_->Url("/files/a.7z"), Target("a.7z"), observed), teemo::NETWORK_FAILED);
  // The TLS handshake fails before any HTTP request is sent, so the server has nothing to count.
  EXPECT_EQ(GetCount("/files/a.7z"), 0u);
}

TEST_F(DownloadTest, StallIsReportedAsZeroSpeed) {
  backend::Fault fault;
  // The pause has to be long enough for a whole speed interval to fall inside it; a shorter one
  // could be averaged with moving bytes and never read 0.
  fault.stall_ms = 2600;
  fault.stall_after = kMiB;
  fault.times = 2;  // the probe, then the stalled request
  Serve("/files/slow.7z", 3 * kMiB, 9, fault);
  teemo::Teemo kit;
  Observed observed;
  ASSERT_EQ(Download(kit, backend_->Url("/files/slow.7z"), Target("slow.7z"), observed), teemo::SUCCESSED);
  EXPECT_EQ(Md5OfFile(Target("slow.7z")), backend::GeneratedContentMd5(9, 3 * kMiB));
  // One zero among the reports is enough. The SUCCESSED above shows that a stall of this length is
  // not treated as a failure.
  EXPECT_NE(std::find(observed.speeds.begin(), observed.speeds.end(), 0), observed.speeds.end());
}

TEST_F(DownloadTest, StopEndsWithCanceledAndKeepsThePartialFile) {
  // The rate limit keeps the transfer going long enough for the stop to arrive in the middle of
  // it.
  Serve("/files/big.7z", 64 * kMiB, 2, RateLimited(2 * kMiB));
  teemo::Teemo kit;
  kit.setThreadNum(2);
  Observed observed;
  auto future = Start(kit, backend_->Url("/files/big.7z"), Target("big.7z"), observed);
  // The kit's callbacks fill `observed` on another thread, so it is read under its mutex while the
  // download runs.
  ASSERT_TRUE(fixtures::WaitUntil([&] { std::lock_guard l(observed.mutex); return observed.downloaded > 0; }, 10s));
  EXPECT_EQ(kit.state(), teemo::RUNNING);
  kit.stop();
  // The bounded wait turns a stop that never finishes into a failed check before get() could
  // block.
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), teemo::CANCELED);
  EXPECT_EQ(observed.result, teemo::CANCELED);
  EXPECT_EQ(kit.state(), teemo::IDLE);
  EXPECT_FALSE(std::filesystem::exists(Target("big.7z")));
  // The state file stays because a later start on the same target continues from it.
  EXPECT_TRUE(std::filesystem::exists(Target("big.7z.teemo_state")));
}

TEST_F(DownloadTest, StopAndPauseFromInsideCallbacks) {
  Serve("/files/big.7z", 64 * kMiB, 2, RateLimited(4 * kMiB));
  teemo::Teemo kit;
  kit.setThreadNum(2);
  int calls = 0;
  auto future = kit.start(
      backend_->Url("/files/big.7z"), Target("big.7z").string(), nullptr,
      [&](std::int64_t, std::int64_t downloaded) {
        // Reports before the first byte are not counted, so the pause falls in a transfer that has
        // begun.
        if (downloaded == 0) return;
        ++calls;
        // The sequence needs a progress report to arrive after pause(): call 2 is the one that
        // resumes. Calls 3 and 4 pass untouched, and call 5 stops. A control method that waited
        // for the callback's own thread would hang here, and the 10 s wait below would fail.
        if (calls == 1) kit.pause();
        if (calls == 2) kit.resume();
        if (calls == 5) kit.stop();
      },
      nullptr);
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), teemo::CANCELED);
}

TEST_F(DownloadTest, PauseAndResumeKeepTheBytes) {
  const std::uint64_t size = 12 * kMiB;
  Serve("/files/p.7z", size, 21, RateLimited(4 * kMiB));
  teemo::Teemo kit;
  kit.setThreadNum(2);
  Observed observed;
  auto future = Start(kit, backend_->Url("/files/p.7z"), Target("p.7z"), observed);
  ASSERT_TRUE(fixtures::WaitUntil(
      [&] { std::lock_guard l(observed.mutex); return observed.downloaded > static_cast<std::int64_t>(kMiB); }, 10s));
  kit.pause();
  EXPECT_EQ(kit.state(), teemo::PAUSED);
  // Gives bytes and reports already on their way time to land, so that the snapshot below is taken
  // at rest.
  std::this_thread::sleep_for(300ms);
  std::int64_t paused_at = 0;
  std::size_t speeds_when_paused = 0;
  {
    // The lock ends with this block, before the long sleep. Held through it, the lock would block
    // the callbacks and hide reports that should not come.
    std::lock_guard lock(observed.mutex);
    paused_at = observed.downloaded;
    speeds_when_paused = observed.speeds.size();
  }
  std::this_thread::sleep_for(1500ms);
  {
    std::lock_guard lock(observed.mutex);
    EXPECT_EQ(observed.downloaded, paused_at) << "nothing arrives while paused";
    EXPECT_EQ(observed.speeds.size(), speeds_when_paused) << "no speed reports while paused";
  }
  kit.resume();
  EXPECT_EQ(kit.state(), teemo::RUNNING);
  ASSERT_EQ(future.get(), teemo::SUCCESSED);
  EXPECT_EQ(Md5OfFile(Target("p.7z")), backend::GeneratedContentMd5(21, size));
  // Bytes received before the pause are not fetched again.
  EXPECT_LE(backend_->BytesSent("/files/p.7z"), size + 1 + 2 * kMiB);
}

TEST_F(DownloadTest, AStartWhileRunningIsRefused) {
  Serve("/files/big.7z", 16 * kMiB, 2, RateLimited(kMiB));
  teemo::Teemo kit;
  Observed first;
  Observed second;
  // There is no wait for the first byte: the refusal has to hold from the moment start returns.
  auto running = Start(kit, backend_->Url("/files/big.7z"), Target("big.7z"), first);
  EXPECT_EQ(Start(kit, backend_->Url("/files/big.7z"), Target("big.7z"), second).get(), teemo::ALREADY_DOWNLOADING);
  // 4 is within the accepted range; it is refused because a download is running.
  EXPECT_FALSE(kit.setThreadNum(4));
  kit.stop();
  // CANCELED comes from the stop above, so the refused start did not end the first download.
  EXPECT_EQ(running.get(), teemo::CANCELED);
}

// A second kit on the same target (in this process, or any other) finds the partial file locked:
// it fails at once and the first one's bytes stay its own.
TEST_F(DownloadTest, TwoDownloadsToOneTargetDoNotMix) {
  const std::uint64_t size = 8 * kMiB;
  Serve("/files/one.7z", size, 3, RateLimited(4 * kMiB));
  teemo::Teemo first_kit;
  first_kit.setThreadNum(2);
  Observed first;
  auto running = Start(first_kit, backend_->Url("/files/one.7z"), Target("one.7z"), first);
  // Waits until the first download has received bytes and so holds the partial file. The 10 ms
  // wait on the future paces the loop without the mutex and also ends it if that download finishes
  // early, so a failure cannot make it spin forever.
  for (bool started = false; !started && running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;) {
    std::lock_guard lock(first.mutex);
    started = first.downloaded > 0;
  }

  teemo::Teemo second_kit;
  std::vector<std::string> log;
  second_kit.setLogFunctor([&log](const std::string& line) { log.push_back(line); });
  Observed second;
  EXPECT_EQ(Download(second_kit, backend_->Url("/files/one.7z"), Target("one.7z"), second), teemo::ALREADY_DOWNLOADING);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "another download to " + Target("one.7z").string() + " is running");

  // The first download is collected after the second was refused; its result and MD5 show that the
  // refusal left its file alone.
  EXPECT_EQ(running.get(), teemo::SUCCESSED);
  EXPECT_EQ(Md5OfFile(Target("one.7z")), backend::GeneratedContentMd5(3, size));
}

// Writes that fail as on a full disk: a download without ranges cannot be continued, so its
// partial file goes.
TEST_F(DownloadTest, FullDiskRemovesThePartialFileOfADownloadWithoutRanges) {
  backend::Fault fault;
  fault.no_range = true;
  Serve("/files/full.7z", 4 * kMiB, 8, fault);
  const auto program = (fixtures::BuildDir() / "platform" / "downloader" / "dlget").string();
  // dlget's writes stop at 1 MiB; SIGXFSZ ignored makes them fail instead of ending it.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  // Declared outside the block so that the process outlives the limit, which is needed for the
  // launch alone.
  std::unique_ptr<fixtures::ChildProcess> dlget;
  {
    // The limit is in place while dlget starts, and a child inherits it. The file is 4 MiB, so
    // writing fails after the first 1 MiB.
    fixtures::ChildLimit file_size(RLIMIT_FSIZE, kMiB);
    dlget = std::make_unique<fixtures::ChildProcess>(
        std::vector<std::string>{program, backend_->Url("/files/full.7z"), Target("full.7z").string()});
  }
  // Restored once the child has started. An ignored signal stays ignored across exec, so dlget
  // keeps the setting while the test program gets its old one back.
  std::signal(SIGXFSZ, previous);
  // dlget's exit code is the teemo result as a number.
  EXPECT_EQ(dlget->Wait(60000), static_cast<int>(teemo::WRITE_TARGET_FILE_FAILED));
  EXPECT_FALSE(std::filesystem::exists(Target("full.7z.teemo_part")));
  EXPECT_FALSE(std::filesystem::exists(Target("full.7z")));
}

}  // namespace
}  // namespace downloader_test
