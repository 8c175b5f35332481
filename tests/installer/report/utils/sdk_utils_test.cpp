/*
 * Checks the text, path and ini-file helpers, from pure string functions to calls that touch the
 * disk. The ini tests set values through the Windows profile API beside the cache, playing another
 * process, and read them back the same way to see what really reached the file. They pin down two
 * different behaviours of one shared cache: GetValue keeps its first reading, while
 * IncrementFromFile starts from the value now in the file.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixtures/scratch_root.h"
#include "report/utils/ini_cache.h"
#include "report/utils/telvar_utils.h"
#include "report/utils/utf8_string.h"

namespace {

TEST(SdkUtf8, EnsureUtf8RepairsOrReplaces) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {std::string("\xC0\x80", 2), std::string("\xC0\x80", 2)},  // overlong two-byte form accepted
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},                          // Latin-1 read as ANSI
  };
  // Valid input comes back unchanged. In the last row 0xE9 is not followed by continuation bytes,
  // so the text is converted and each 0xE9 becomes C3 A9.
  for (const auto& c : cases) EXPECT_EQ(utils::EnsureUtf8(c.input), c.expected) << c.input;
  // An encoded surrogate and a value above U+10FFFF are not UTF-8; they go through ANSI.
  for (const std::string bad : {"\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    // Decoded by the usual bit layout these would be U+D800 and U+110000. The repaired text
    // depends on the ANSI code page, so only its validity and the change are checked.
    const std::string repaired = utils::EnsureUtf8(bad);
    EXPECT_NE(repaired, bad);
    EXPECT_TRUE(utils::Utf8String::IsValid(repaired));
  }
}

TEST(SdkUtf8, Utf8StringKeepsPreviousValueOnFailure) {
  utils::Utf8String text("h\xC3\xA9llo");
  EXPECT_EQ(text.code_points, 5u);
  // The assignment must validate before it stores: after the throw both the text and its count
  // still describe the old value, six bytes but five code points.
  EXPECT_THROW(text = "\xFF", std::invalid_argument);
  EXPECT_EQ(text.text, "h\xC3\xA9llo");
  EXPECT_EQ(text.code_points, 5u);
  // In order: a lone continuation byte, a lead byte with nothing after it, a three-byte form cut
  // after two, and a lead byte beyond the UTF-8 range.
  for (const std::string bad : {"\x80", "\xC3", "\xE2\x82", "\xF5\x80\x80\x80"}) EXPECT_FALSE(utils::Utf8String::IsValid(bad));
}

TEST(SdkPaths, NormalizeAndTrailingBackslash) {
  std::wstring path = L"C:/a\\\\b\\\\\\c//d";
  utils::NormalizeSlashes(path);
  EXPECT_EQ(path, L"C:\\a\\b\\c\\d");
  utils::AddTrailingBackslash(path);
  EXPECT_EQ(path, L"C:\\a\\b\\c\\d\\");
  std::wstring empty;
  utils::AddTrailingBackslash(empty);
  EXPECT_EQ(empty, L"\\");
  EXPECT_FALSE(utils::CreateDirectoryTree(nullptr));
}

class SdkFiles : public fixtures::RootTest {};

TEST_F(SdkFiles, CreateDirectoryTreeMakesEveryLevelButRefusesNetworkPaths) {
  EXPECT_TRUE(utils::CreateDirectoryTree(L"C:\\one\\two/three"));
  const DWORD attributes = GetFileAttributesW(L"C:\\one\\two\\three");
  // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would also pass for a
  // missing path.
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(utils::CreateDirectoryTree(L"\\\\server\\share\\x"));
  EXPECT_TRUE(utils::CreateParentDirectory(L"C:\\p\\q\\file.ini"));
  EXPECT_NE(GetFileAttributesW(L"C:\\p\\q"), INVALID_FILE_ATTRIBUTES);
}

// Each test uses its own file names: the cache is process-wide.
TEST_F(SdkFiles, IniCacheReadsOnceAndWritesBackOnlyWhatWasSet) {
  const std::wstring file = L"C:\\ini\\cache_once.ini";
  utils::CreateParentDirectory(file);
  WritePrivateProfileStringW(L"seq_time", L"timestamp", L"7", file.c_str());
  auto& cache = IniCache::Instance();
  EXPECT_EQ(cache.GetValue(file, L"seq_time", L"timestamp", L"0"), L"7");
  // Another program changes the file: the cache keeps what it read, and a flush does not
  // overwrite the other program's value with it.
  WritePrivateProfileStringW(L"seq_time", L"timestamp", L"9", file.c_str());
  EXPECT_EQ(cache.GetValue(file, L"seq_time", L"timestamp", L"0"), L"7");
  cache.SetValue(file, L"other", L"key", L"set");
  cache.Flush();
  wchar_t value[32] = {};
  // Read past the cache, which would still answer 7 here.
  GetPrivateProfileStringW(L"seq_time", L"timestamp", L"", value, 32, file.c_str());
  EXPECT_STREQ(value, L"9");
  GetPrivateProfileStringW(L"other", L"key", L"", value, 32, file.c_str());
  EXPECT_STREQ(value, L"set");
}

TEST_F(SdkFiles, LogIdIncrementsFromTheFile) {
  const std::wstring file = L"C:\\ini\\logid.ini";
  utils::CreateParentDirectory(file);
  auto& cache = IniCache::Instance();
  // A missing counter counts as 0, so the first id is 1.
  EXPECT_EQ(cache.IncrementFromFile(file, L"a.exe", L"logid"), L"1");
  EXPECT_EQ(cache.IncrementFromFile(file, L"a.exe", L"logid"), L"2");
  EXPECT_EQ(cache.IncrementFromFile(file, L"b.exe", L"logid"), L"1");  // one counter per executable
  WritePrivateProfileStringW(L"a.exe", L"logid", L"41", file.c_str());  // another process counted on
  EXPECT_EQ(cache.IncrementFromFile(file, L"a.exe", L"logid"), L"42");
  WritePrivateProfileStringW(L"a.exe", L"logid", L"abc", file.c_str());
  // Text that is not a number also restarts the count at 1.
  EXPECT_EQ(cache.IncrementFromFile(file, L"a.exe", L"logid"), L"1");
}

TEST_F(SdkFiles, ConcurrentLogIdsAreDistinctAndNoneIsLost) {
  const std::wstring file = L"C:\\ini\\logid_threads.ini";
  utils::CreateParentDirectory(file);
  std::mutex mutex;
  std::set<std::wstring> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        const auto id = IniCache::Instance().IncrementFromFile(file, L"x.exe", L"logid");
        // The lock guards only the set; the increments above run unlocked so that the threads
        // really compete.
        std::lock_guard lock(mutex);
        seen.insert(id);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 25 ids: a duplicate would shrink the set, and a lost update would leave less
  // than 100 in the file.
  EXPECT_EQ(seen.size(), 100u);
  wchar_t value[32] = {};
  GetPrivateProfileStringW(L"x.exe", L"logid", L"", value, 32, file.c_str());
  EXPECT_STREQ(value, L"100");
}

}  // namespace
