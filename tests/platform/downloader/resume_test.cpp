// Resuming: after a killed dlget process, after a stop, and when what is on disk cannot be used
// (the remote file changed, the state file is garbage).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "backend/generated_content.h"
#include "download_fixture.h"
#include "fixtures/deep_input.h"
#include "fixtures/wait_until.h"
#include "live_state_file.h"
#include "resume_state.h"

extern char** environ;

namespace downloader_test {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kMiB = 1024 * 1024;

// What the saved states (durable or live, whichever is further) prove to be on disk.
std::uint64_t BytesOnDisk(const std::filesystem::path& target) {
  std::uint64_t done = 0;
  if (const auto state = teemo::ResumeState::Load(target.string() + ".teemo_state")) done = state->Done();
  if (const auto state = teemo::LiveStateFile::Read(target.string() + ".teemo_live")) done = std::max(done, state->Done());
  return done;
}

pid_t SpawnDlget(const std::vector<std::string>& args) {
  const auto program = (fixtures::BuildDir() / "platform" / "downloader" / "dlget").string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(DownloadTest, KilledProcessContinuesWithOnlyTheMissingBytes) {
  const std::uint64_t size = 32 * kMiB;
  Serve("/files/k.7z", size, 31, RateLimited(3 * kMiB));
  const auto target = Target("k.7z");
  const std::vector<std::string> args{backend_->Url("/files/k.7z"), target.string(), "--threads", "4"};

  const pid_t first = SpawnDlget(args);
  ASSERT_GT(first, 0);
  fixtures::WaitUntil([&] { return BytesOnDisk(target) >= size / 4; }, 20s, 20ms);
  kill(first, SIGKILL);
  EXPECT_EQ(WaitExit(first), 128 + SIGKILL);
  const std::uint64_t on_disk = BytesOnDisk(target);
  ASSERT_GE(on_disk, size / 4);
  ASSERT_LT(on_disk, size);
  ASSERT_FALSE(std::filesystem::exists(target)) << "the target appears only when complete";

  backend_->SetFault("/files/k.7z", std::nullopt);
  backend_->ClearRequests();
  // One connection on the way back takes the saved segments in turn, so the count is exact (more
  // connections would split segments and lose a few in-flight bytes to each split).
  const pid_t second = SpawnDlget({args[0], args[1], "--threads", "1"});
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitExit(second), 0);
  EXPECT_EQ(Md5OfFile(target), backend::GeneratedContentMd5(31, size));
  const std::uint64_t missing = size - on_disk;
  const std::uint64_t sent = backend_->BytesSent("/files/k.7z");
  EXPECT_EQ(sent, missing + 1) << "the probe's byte and what the state did not prove to be on disk";
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".teemo_state"));
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".teemo_live0"));
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".teemo_live1"));
}

// A kill costs only what arrived since the last saved progress, a few MiB per connection, not
// the last second of transfer. Counted by the server: every byte sent twice is fetched again.
TEST_F(DownloadTest, KillFetchesLittleAgain) {
  constexpr std::uint64_t kSize = 96 * kMiB;
  constexpr int kConnections = 4;
  // Paced, so what is in flight in the sockets stays small beside what the kit may lose.
  Serve("/files/f.7z", kSize, 33, RateLimited(16 * kMiB));
  const auto target = Target("f.7z");
  const std::string url = backend_->Url("/files/f.7z");

  const pid_t first = SpawnDlget({url, target.string(), "--threads", std::to_string(kConnections)});
  ASSERT_GT(first, 0);
  // The kill comes when the server has sent half, not at a moment the kit's saves choose.
  fixtures::WaitUntil([&] { return backend_->BytesSent("/files/f.7z") >= kSize / 2; }, 60s, 1ms);
  kill(first, SIGKILL);
  EXPECT_EQ(WaitExit(first), 128 + SIGKILL);
  ASSERT_FALSE(std::filesystem::exists(target));

  backend_->SetFault("/files/f.7z", std::nullopt);
  // One connection on the way back takes the saved segments in turn: nothing is lost to splits.
  const pid_t second = SpawnDlget({url, target.string(), "--threads", "1"});
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitExit(second), 0);
  EXPECT_EQ(Md5OfFile(target), backend::GeneratedContentMd5(33, kSize));
  const std::uint64_t probes = 2;
  const std::uint64_t fetched_again = backend_->BytesSent("/files/f.7z") - kSize - probes;
  EXPECT_LE(fetched_again, kConnections * 6 * kMiB) << "MiB: " << static_cast<double>(fetched_again) / kMiB;
}

TEST_F(DownloadTest, StartAfterStopContinues) {
  const std::uint64_t size = 16 * kMiB;
  Serve("/files/s.7z", size, 41, RateLimited(4 * kMiB));
  teemo::Teemo kit;
  kit.setThreadNum(3);
  ASSERT_EQ(StartAndStopAfter(kit, backend_->Url("/files/s.7z"), Target("s.7z"), 4 * kMiB).get(), teemo::CANCELED);
  const std::uint64_t on_disk = BytesOnDisk(Target("s.7z"));
  ASSERT_GE(on_disk, 4 * kMiB) << "a stop saves the state of everything written";

  const std::uint64_t sent = ContinueOnOneConnection(kit, "/files/s.7z", Target("s.7z"));
  EXPECT_EQ(Md5OfFile(Target("s.7z")), backend::GeneratedContentMd5(41, size));
  EXPECT_EQ(sent, size - on_disk + 1) << "the probe's byte and what was missing";
}

// A live state counts bytes that may never have reached the disk: after a restart of the machine
// (another boot) only the flushed state is trusted.
TEST_F(DownloadTest, LiveStateOfAnotherBootIsNotTrusted) {
  const std::uint64_t size = 8 * kMiB;
  Serve("/files/b.7z", size, 43, RateLimited(4 * kMiB));
  teemo::Teemo kit;
  kit.setThreadNum(2);
  ASSERT_EQ(StartAndStopAfter(kit, backend_->Url("/files/b.7z"), Target("b.7z"), 2 * kMiB).get(), teemo::CANCELED);
  auto state = teemo::ResumeState::Load(Target("b.7z.teemo_state"));
  ASSERT_TRUE(state);
  const std::uint64_t flushed = state->Done();
  // What another boot's live state claims, in a slot newer than any this run wrote: everything.
  for (auto& segment : state->segments) segment.done = segment.end - segment.begin;
  state->boot_id = "an-earlier-boot";
  const std::string json = state->ToText();
  const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(json.data()), static_cast<uInt>(json.size()));
  char header[64];
  std::snprintf(header, sizeof header, "teemo-live 1000000 %08lx %zu\n", crc, json.size());
  std::ofstream(Target("b.7z.teemo_live0"), std::ios::trunc) << header << json;

  const std::uint64_t sent = ContinueOnOneConnection(kit, "/files/b.7z", Target("b.7z"));
  EXPECT_EQ(Md5OfFile(Target("b.7z")), backend::GeneratedContentMd5(43, size));
  EXPECT_EQ(sent, size - flushed + 1) << "the probe's byte and what was not flushed";
}

// A live slot cut short or damaged (a kill in the middle of its write) is passed over for the
// slot before it; with both damaged there is no live state.
TEST_F(DownloadTest, ALiveSlotCutShortLeavesTheOneBefore) {
  const std::filesystem::path base = Target("l.7z.teemo_live");
  teemo::ResumeState state{"https://x/l.7z", 4 * kMiB, "\"e\"", "", {{0, 4 * kMiB, 0}}, ""};
  {
    teemo::LiveStateFile file(base);
    for (const std::uint64_t done : {kMiB, 2 * kMiB}) {
      state.segments[0].done = done;
      ASSERT_TRUE(file.Write(state));
    }
  }
  ASSERT_EQ(teemo::LiveStateFile::Read(base)->Done(), 2 * kMiB);
  const auto slot = [&base](int index) { return std::filesystem::path(base.string() + std::to_string(index)); };
  std::filesystem::resize_file(slot(0), 100);  // the second write went to slot 0
  EXPECT_EQ(teemo::LiveStateFile::Read(base)->Done(), kMiB);
  {
    std::fstream damaged(slot(1), std::ios::in | std::ios::out | std::ios::binary);
    damaged.seekp(60);
    damaged.put('#');
  }
  EXPECT_FALSE(teemo::LiveStateFile::Read(base));
}

TEST_F(DownloadTest, ChangedRemoteFileRestartsCleanly) {
  const std::uint64_t size = 16 * kMiB;
  Serve("/files/c.7z", size, 51, RateLimited(4 * kMiB));
  teemo::Teemo kit;
  kit.setThreadNum(2);
  ASSERT_EQ(StartAndStopAfter(kit, backend_->Url("/files/c.7z"), Target("c.7z"), 2 * kMiB).get(), teemo::CANCELED);

  // Same size, new content: the validator differs, so nothing on disk may be reused.
  backend_->SetFile({"/files/c.7z", size, 52, std::nullopt});
  Observed again;
  ASSERT_EQ(Download(kit, backend_->Url("/files/c.7z"), Target("c.7z"), again), teemo::SUCCESSED);
  EXPECT_EQ(Md5OfFile(Target("c.7z")), backend::GeneratedContentMd5(52, size));
}

// A server that sends Last-Modified and no ETag: a file that changes while a resumed run is
// fetching ends that run with REMOTE_FILE_CHANGED, never with a file made of both versions, and
// the next run takes the new file whole.
TEST_F(DownloadTest, LastModifiedAloneGuardsTheResume) {
  const std::uint64_t size = 16 * kMiB;
  backend::FileRoute route{"/files/m.7z", size, 71, RateLimited(4 * kMiB), false, "Wed, 01 Jan 2025 00:00:00 GMT"};
  backend::Scenario scenario;
  scenario.files.push_back(route);
  backend_ = std::make_unique<backend::TestBackend>(scenario);
  const std::string url = backend_->Url("/files/m.7z");
  teemo::Teemo kit;
  kit.setThreadNum(2);
  ASSERT_EQ(StartAndStopAfter(kit, url, Target("m.7z"), 2 * kMiB).get(), teemo::CANCELED);

  // One connection takes the two saved segments in turn: the change comes during the first.
  ASSERT_TRUE(kit.setThreadNum(1));
  Observed resumed;
  auto future = Start(kit, url, Target("m.7z"), resumed);
  for (bool started = false; !started && future.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;) {
    std::lock_guard lock(resumed.mutex);
    started = resumed.downloaded >= static_cast<std::int64_t>(3 * kMiB);
  }
  route.seed = 72;
  route.last_modified = "Thu, 02 Jan 2025 00:00:00 GMT";
  backend_->SetFile(route);
  EXPECT_EQ(future.get(), teemo::REMOTE_FILE_CHANGED);
  EXPECT_FALSE(std::filesystem::exists(Target("m.7z")));

  route.fault.reset();
  backend_->SetFile(route);
  Observed again;
  ASSERT_EQ(Download(kit, url, Target("m.7z"), again), teemo::SUCCESSED);
  EXPECT_EQ(Md5OfFile(Target("m.7z")), backend::GeneratedContentMd5(72, size));
}

// A server that sends no validator at all: a resume rests on the size alone, and the kit says so.
TEST_F(DownloadTest, WithoutValidatorsTheResumeIsCheckedBySizeAndLogged) {
  const std::uint64_t size = 8 * kMiB;
  backend::Scenario scenario;
  scenario.files.push_back({"/files/n.7z", size, 81, RateLimited(4 * kMiB), false, ""});
  backend_ = std::make_unique<backend::TestBackend>(scenario);
  teemo::Teemo kit;
  std::vector<std::string> log;
  kit.setLogFunctor([&log](const std::string& line) { log.push_back(line); });
  ASSERT_EQ(StartAndStopAfter(kit, backend_->Url("/files/n.7z"), Target("n.7z"), kMiB).get(), teemo::CANCELED);
  EXPECT_TRUE(log.empty());

  // Another size is another file: no resume.
  scenario.files[0].size = size + 1;
  scenario.files[0].fault.reset();
  backend_->SetFile(scenario.files[0]);
  backend_->ClearRequests();
  Observed resized;
  ASSERT_EQ(Download(kit, backend_->Url("/files/n.7z"), Target("n.7z"), resized), teemo::SUCCESSED);
  EXPECT_EQ(backend_->BytesSent("/files/n.7z"), size + 1 + 1);
  EXPECT_TRUE(log.empty());

  std::filesystem::remove(Target("n.7z"));
  scenario.files[0].size = size;
  scenario.files[0].fault = RateLimited(4 * kMiB);
  backend_->SetFile(scenario.files[0]);
  ASSERT_EQ(StartAndStopAfter(kit, backend_->Url("/files/n.7z"), Target("n.7z"), kMiB).get(), teemo::CANCELED);
  scenario.files[0].fault.reset();
  backend_->SetFile(scenario.files[0]);
  Observed resumed;
  ASSERT_EQ(Download(kit, backend_->Url("/files/n.7z"), Target("n.7z"), resumed), teemo::SUCCESSED);
  EXPECT_EQ(Md5OfFile(Target("n.7z")), backend::GeneratedContentMd5(81, size));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "resuming " + Target("n.7z").string() +
                        " on its size alone: the server sends neither ETag nor Last-Modified");
}

TEST_F(DownloadTest, GarbageStateFileRestartsCleanly) {
  const std::uint64_t size = 4 * kMiB;
  Serve("/files/g.7z", size, 61);
  const std::string garbage[] = {"{\"url\": 5, \"segments\": [[0, 9, 99]]",
                                 R"({"url":"","total":1,"etag":"","last_modified":"","segments":)" +
                                     fixtures::NestedJsonArrays(100000) + "}"};
  for (const auto& state : garbage) {
    std::ofstream(Target("g.7z.teemo_state"), std::ios::trunc) << state;
    std::ofstream(Target("g.7z.teemo_part"), std::ios::trunc) << std::string(size, 'x');
    std::filesystem::remove(Target("g.7z"));
    teemo::Teemo kit;
    kit.setThreadNum(4);
    Observed observed;
    ASSERT_EQ(Download(kit, backend_->Url("/files/g.7z"), Target("g.7z"), observed), teemo::SUCCESSED);
    EXPECT_EQ(Md5OfFile(Target("g.7z")), backend::GeneratedContentMd5(61, size));
  }
}

}  // namespace
}  // namespace downloader_test
