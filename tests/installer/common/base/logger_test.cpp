/*
 * Tests a file logger by running it and reading its log back from the host folder. A test goes
 * through Start, Log and Stop and only then reads, because Stop writes out what is still queued
 * and adds the end banner. The checks cover the line layout, calls made before Start or after
 * Stop, links and folders in the way of the log, and many threads or two processes writing at
 * once. They share the patterns for the rule and the time stamp.
 */
#include "common/base/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"
#include "win32/clock.h"
#include "win32/system_root.h"

namespace fs = std::filesystem;

// Counts how often it is formatted, to prove a dropped call formats nothing.
struct CountedArgument {
  // A pointer, so that the count reaches the test's own variable even if the argument is copied on
  // its way to the formatter.
  int* formatted;
};

template <>
struct fmt::formatter<CountedArgument> : fmt::formatter<int> {
  auto format(const CountedArgument& argument, format_context& context) const {
    // Works on a const argument because only the pointer is const, not the counter behind it. The
    // 7 printed below is just some output.
    ++*argument.formatted;
    return fmt::formatter<int>::format(7, context);
  }
};

namespace {

const std::string kRule(65, '=');
// Digits are spelled [0-9] because the same text goes to std::regex and to GoogleTest's matchers,
// which use POSIX syntax on Linux, where \d is not defined. The pattern ends with the blank that
// follows the bracket.
const std::string kStamp = R"(\[[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9][0-9][0-9]\] )";

class LoggerTest : public fixtures::RootTest {
 protected:
  static std::wstring LogFolder() {
    return platform::SystemRoot::Get().KnownFolder("Temp") + L"\\Halvex\\Corvane";
  }
  static fs::path HostLogFolder() { return *platform::HostPath(LogFolder()); }
  static fs::path HostLogFile(const std::string& name) { return HostLogFolder() / (name + ".log"); }

  // Binary mode keeps the line ends as they were written. A missing file gives an empty string, so
  // it shows up as a failed content check and not as an error here.
  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // The newline that ends the file adds no empty last entry, so whether the last line was ended at
  // all has to be checked on the raw text.
  static std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(Read(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(LoggerTest, WritesBannersAndPrefixedLines) {
  Logger logger;
  logger.Start("unit", std::ios::app);
  EXPECT_EQ(logger.FilePath(), LogFolder() + L"\\unit.log");
  logger.Log("hello {} {} {}", LOG_LOCATION(), 4242, 42, true, std::string("x"));
  logger.Log("two\nlines", LOG_LOCATION(), 1);
  logger.Stop();

  const auto lines = Lines(HostLogFile("unit"));
  // Two empty lines, the rule and the start banner make 4, the first message 1, the second 2, the
  // end banner and its rule 2: 9 in all.
  ASSERT_EQ(lines.size(), 9u) << Read(HostLogFile("unit"));
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], kRule);
  EXPECT_THAT(lines[3], testing::MatchesRegex(kStamp + " log start")) << "two blanks before \"log\"";
  // The number before the dot is the 4242 handed to Log, not the id of the running thread; the
  // process id follows the dot.
  const std::string prefix = kStamp + R"(\[4242\.)" + std::to_string(GetCurrentProcessId()) + R"(\]\[TestBody\]: )";
  EXPECT_THAT(lines[4], testing::MatchesRegex(prefix + "hello 42 true x"));
  EXPECT_THAT(lines[5], testing::MatchesRegex(kStamp + R"(\[1\.[0-9]+\]\[TestBody\]: two)"));
  EXPECT_EQ(lines[6], "lines") << "a message's later lines carry no prefix";
  EXPECT_THAT(lines[7], testing::MatchesRegex(kStamp + " log end"));
  EXPECT_EQ(lines[8], kRule);
  EXPECT_EQ(Read(HostLogFile("unit")).back(), '\n');
}

TEST_F(LoggerTest, CallsOutsideTheRunningSpanAreDroppedUnformatted) {
  int formatted = 0;
  Logger logger;
  logger.Log("{}", LOG_LOCATION(), 1, CountedArgument{&formatted});
  EXPECT_EQ(formatted, 0);
  logger.Stop();  // never started: nothing happens
  logger.Start("dropped", std::ios::app);
  logger.Log("{}", LOG_LOCATION(), 1, CountedArgument{&formatted});
  // The count is already 1 when Log returns, so the text is formatted within the call and only the
  // writing may come later.
  EXPECT_EQ(formatted, 1);
  logger.Stop();
  logger.Stop();
  logger.Log("{}", LOG_LOCATION(), 1, CountedArgument{&formatted});
  EXPECT_EQ(formatted, 1);
  logger.Start("again", std::ios::app);
  EXPECT_FALSE(fs::exists(HostLogFile("again"))) << "a stopped logger stays stopped";
  // Four lines from Start, one message and two from Stop. The dropped calls and the second Stop
  // added nothing.
  EXPECT_EQ(Lines(HostLogFile("dropped")).size(), 7u);
}

TEST_F(LoggerTest, SecondStartChangesNothing) {
  Logger logger;
  logger.Start("first", std::ios::app);
  // Differs from the first call in both name and mode, so it would show if either were taken over.
  logger.Start("second", std::ios::trunc);
  logger.Log("one", LOG_LOCATION(), 1);
  logger.Stop();
  EXPECT_FALSE(fs::exists(HostLogFile("second")));
  EXPECT_EQ(logger.FilePath(), LogFolder() + L"\\first.log");
}

TEST_F(LoggerTest, AppendKeepsEarlierRunsAndTruncateDropsThem) {
  for (int run = 0; run < 2; ++run) {
    // A stopped logger cannot be started again, so each run needs a new object.
    Logger logger;
    logger.Start("runs", std::ios::app);
    logger.Log("run {}", LOG_LOCATION(), 1, run);
    logger.Stop();
  }
  std::string content = Read(HostLogFile("runs"));
  EXPECT_NE(content.find("run 0"), std::string::npos);
  // The first newline ends the closing rule of run 0, and the other two are the empty lines.
  EXPECT_NE(content.find(kRule + "\n\n\n" + kRule + "\n"), std::string::npos) << "the new run starts after two empty lines";

  Logger logger;
  // Without app, out empties an existing file, as it does for std::ofstream.
  logger.Start("runs", std::ios::out);
  logger.Stop();
  content = Read(HostLogFile("runs"));
  EXPECT_EQ(content.find("run 0"), std::string::npos);
  // The file now begins with the two empty lines and the rule, so nothing of the earlier runs is
  // left in front.
  EXPECT_EQ(content.rfind("\n\n" + kRule, 0), 0u);
}

TEST_F(LoggerTest, ReplacesFilesAndLinksWhereItsFoldersShouldBe) {
  const fs::path temp = *platform::HostPath(platform::SystemRoot::Get().KnownFolder("Temp"));
  const fs::path elsewhere = root_.Path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(temp);
  fs::create_symlink(elsewhere, temp / "Halvex");  // the maker folder is a link

  {
    Logger logger;
    logger.Start("links", std::ios::app);
    logger.Log("kept here", LOG_LOCATION(), 1);
    logger.Stop();
  }
  // is_directory follows links and would be true for the old link too, so it proves a real folder
  // only together with this check.
  EXPECT_FALSE(fs::is_symlink(temp / "Halvex"));
  EXPECT_TRUE(fs::is_directory(temp / "Halvex"));
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written through the link";
  EXPECT_NE(Read(HostLogFile("links")).find("kept here"), std::string::npos);

  // A plain file where the product folder should be.
  fs::remove_all(temp / "Halvex" / "Corvane");
  std::ofstream(temp / "Halvex" / "Corvane") << "not a folder";
  {
    Logger logger;
    logger.Start("file", std::ios::app);
    logger.Stop();
  }
  EXPECT_TRUE(fs::is_directory(temp / "Halvex" / "Corvane"));
  EXPECT_TRUE(fs::exists(HostLogFile("file")));
}

TEST_F(LoggerTest, NeverWritesThroughALinkAtTheLogFile) {
  const fs::path target = root_.Path() / "victim.txt";
  // Appending through the link would lengthen this text and truncating would empty it; comparing
  // the whole content notices both.
  std::ofstream(target) << "precious";
  fs::create_directories(HostLogFolder());
  fs::create_symlink(target, HostLogFile("victim"));
  Logger logger;
  logger.Start("victim", std::ios::app);
  logger.Log("line", LOG_LOCATION(), 1);
  logger.Stop();
  EXPECT_EQ(Read(target), "precious");
  EXPECT_FALSE(fs::is_symlink(HostLogFile("victim")));
  EXPECT_NE(Read(HostLogFile("victim")).find("line"), std::string::npos);
}

TEST_F(LoggerTest, UnopenableFileDropsLinesAndWritesNoEndBanner) {
  // A folder cannot be opened for writing and, unlike a link at the same path, it is not replaced.
  // Log and Stop must then pass without a file.
  fs::create_directories(HostLogFile("blocked"));  // a folder stands at the file's path
  Logger logger;
  logger.Start("blocked", std::ios::app);
  logger.Log("lost", LOG_LOCATION(), 1);
  logger.Stop();
  EXPECT_TRUE(fs::is_directory(HostLogFile("blocked")));
  EXPECT_TRUE(fs::is_empty(HostLogFile("blocked")));
}

TEST_F(LoggerTest, ConcurrentLinesStayWholeAndInOrderPerThread) {
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  Logger logger;
  logger.Start("threads", std::ios::app);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kLines; ++i) logger.Log("t{} n{} {}", LOG_LOCATION(), GetCurrentThreadId(), t, i, std::string(50, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  logger.Stop();  // everything still queued is written before the end banner

  std::vector<int> next(kThreads, 0);
  // The name in brackets is operator() because the call stands inside a lambda. The full match
  // with exactly 50 x at the end fails for a line that was cut or has a piece of another in it.
  // One digit is enough for the thread, as they run from 0 to 7.
  const std::regex pattern(kStamp + R"(\[[0-9]+\.[0-9]+\]\[operator\(\)\]: t([0-9]) n([0-9]+) x{50})");
  int counted = 0;
  const auto lines = Lines(HostLogFile("threads"));
  // Starts after the two empty lines, the rule and the start banner, and stops before the end
  // banner and the last rule. With 16000 messages the file has 16006 lines, and indexes 4 to 16003
  // are checked.
  for (std::size_t i = 4; i + 2 < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, pattern)) << lines[i];
    const int t = std::stoi(match[1]);
    // next[t] holds the number due from thread t, so a lost, doubled or swapped line fails at
    // once. How the threads mix with each other is left open.
    EXPECT_EQ(std::stoi(match[2]), next[t]++);
    ++counted;
  }
  EXPECT_EQ(counted, kThreads * kLines);
  EXPECT_THAT(lines[lines.size() - 2], testing::MatchesRegex(kStamp + " log end"));
}

// Two installers logging into one file at once: every line of both arrives whole.
TEST_F(LoggerTest, ProcessesSharingTheLogLoseAndTearNoLine) {
  constexpr int kLines = 5000;
  const auto writer = fixtures::BuildDir() / "testbed" / "helpers" / "log_writer";
  std::vector<std::unique_ptr<fixtures::ChildProcess>> writers;
  for (const char* tag : {"first", "second"}) {
    writers.push_back(std::make_unique<fixtures::ChildProcess>(
        std::vector<std::string>{writer.string(), "shared", tag, std::to_string(kLines)}));
  }
  // Both have the file open before either writes.
  for (auto& child : writers) ASSERT_EQ(child->WaitFor("ready", 30000), "ready");
  // Sent only after both are ready, so that their writes overlap. If each began as soon as it was
  // ready, the first could be done before the second had opened the file.
  for (auto& child : writers) ASSERT_TRUE(child->Write("go\n"));
  for (auto& child : writers) ASSERT_EQ(child->Wait(120000), 0);

  const std::regex line_pattern(kStamp + R"(\[[0-9]+\.[0-9]+\]\[main\]: (first|second) n([0-9]+) x{80})");
  const std::regex banner_pattern(kStamp + " log (start|end)");
  std::map<std::string, int> next;
  int banners = 0;
  for (const std::string& line : Lines(HostLogFile("shared"))) {
    // Blank lines and rules are skipped wherever they stand, since the banners of one process may
    // fall between the lines of the other.
    if (line.empty() || line == kRule) continue;
    if (std::regex_match(line, banner_pattern)) {
      ++banners;
      continue;
    }
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, line_pattern)) << "torn or mixed line: " << line.substr(0, 200);
    // The numbers are followed for each tag separately: each process must keep its own order,
    // while the two may alternate freely.
    EXPECT_EQ(std::stoi(match[2]), next[match[1]]++) << line;
  }
  EXPECT_EQ(next["first"], kLines);
  EXPECT_EQ(next["second"], kLines);
  // Two processes with one start and one end banner each: 2 times 2.
  EXPECT_EQ(banners, 4);
}

TEST(LoggerTimestamp, MillisecondsHaveThreeDigits) {
  // The ticks are 100 ns long, so a second has 10,000,000 of them and a millisecond 10,000. The
  // base is a whole number of seconds, so the milliseconds come only from what is added to it.
  constexpr std::int64_t kSecond = 10'000'000;
  const std::int64_t base = 1'765'000'000LL * kSecond;
  EXPECT_THAT(Logger::FormatTimestampAt(base + 45 * 10'000), testing::MatchesRegex(R"(\[[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.045\] )"));
  // 5 ms and 9,999 ticks are 5.9999 ms, yet the stamp says 005: the fraction is cut off, not
  // rounded up.
  EXPECT_THAT(Logger::FormatTimestampAt(base + 5 * 10'000 + 9'999), testing::EndsWith(".005] "));
  EXPECT_THAT(Logger::FormatTimestampAt(base + 999 * 10'000), testing::EndsWith(".999] "));
  EXPECT_THAT(Logger::FormatTimestamp(), testing::MatchesRegex(kStamp));
}

// Log lines carry the system time, so under the test clock their stamp moves with the clock.
TEST(LoggerTimestamp, FollowsTheTestClock) {
  // Longer than any month, so the month in the stamp is bound to differ from today's.
  constexpr auto kAdvance = std::chrono::hours(24 * 40);
  platform::clock::SetManual(true);
  platform::clock::Advance(kAdvance);
  const std::string stamp = Logger::FormatTimestamp();
  platform::clock::SetManual(false);
  // Read a little later than the stamp was made, which is why only the date is compared and not
  // the time of day.
  const auto host_later = std::chrono::system_clock::now().time_since_epoch() + kAdvance;
  // Microseconds times 10 give the 100 ns ticks since 1970 that FormatTimestampAt takes.
  const std::int64_t ticks = std::chrono::duration_cast<std::chrono::microseconds>(host_later).count() * 10;
  // "[MM-DD": the date forty days on, not today's.
  EXPECT_EQ(stamp.substr(0, 6), Logger::FormatTimestampAt(ticks).substr(0, 6));
}

// The process-wide logger through the macro and a record emitted later on another thread.
TEST_F(LoggerTest, MacroAndRecordUseTheProcessLogger) {
  Logger::Instance().Start("instance", std::ios::app);
  LOG("through the macro {}", 1);
  // The record keeps the format, the number 777 and this location; the values to fill in arrive
  // only with Emit. Its line therefore names TestBody and 777 although another thread's lambda
  // emits it.
  const LogRecord record("record {} {}", 777, LOG_LOCATION());
  // Joined at once, so the line is handed over before Stop, after which it would be dropped.
  std::thread([&record] { record.Emit(3, 4); }).join();
  const LogRecord broken("bad {", 778, LOG_LOCATION());
  broken.Emit();
  // This ends the process-wide logger for good: a later test in the same process could not start
  // it again.
  Logger::Instance().Stop();

  const std::string content = Read(HostLogFile("instance"));
  EXPECT_THAT(content, testing::HasSubstr("][TestBody]: through the macro 1\n"));
  EXPECT_THAT(content, testing::ContainsRegex(R"(\[777\.[0-9]+\]\[TestBody\]: record 3 4)"));
  EXPECT_THAT(content, testing::ContainsRegex(R"(\[778\.[0-9]+\]\[TestBody\]: bad \{)")) << "a malformed format is written as is";
}

}  // namespace
