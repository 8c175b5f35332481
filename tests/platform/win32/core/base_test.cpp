/*
 * Checks the base that the other Win32 calls rest on: the handle table, the last error, text
 * conversion and the clock. Handles share ownership of their objects with lookups, the last error
 * belongs to one thread, and manual clock mode moves every time source read here together without
 * waiting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "win32/base.h"
#include "win32/clock.h"
#include "win32/wide.h"

namespace {

// Reports its own destruction through a flag that must outlive it, so the test can tell closing a
// handle from destroying the object.
struct Probe final : platform::HandleObject {
  explicit Probe(bool* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { *destroyed_ = true; }
  bool* destroyed_;
};

TEST(HandleTable, CloseDestroysOnceAndRejectsStaleHandles) {
  bool destroyed = false;
  HANDLE handle = platform::RegisterHandle(std::make_shared<Probe>(&destroyed));
  auto held = platform::LookupHandleAs<Probe>(handle);
  ASSERT_TRUE(held);
  EXPECT_TRUE(CloseHandle(handle));
  EXPECT_FALSE(destroyed) << "a lookup in flight keeps the object alive";
  // The table gave up its reference in CloseHandle, so this one is the last.
  held.reset();
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(CloseHandle(handle));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(platform::LookupHandle(reinterpret_cast<HANDLE>(0x12345)), nullptr);
}

TEST(LastError, IsPerThreadAndMappedFromErrno) {
  SetLastError(ERROR_ACCESS_DENIED);
  // A new thread starts with no error, and nothing it does may disturb the value set above.
  std::thread([] { EXPECT_EQ(GetLastError(), ERROR_SUCCESS); }).join();
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(platform::ErrorFromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform::ErrorFromErrno(EEXIST), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(platform::ErrorFromErrno(ENOSPC), ERROR_DISK_FULL);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
}

TEST(Wide, RoundTripsUtf8AndUtf16) {
  const std::wstring text = L"Corvane \u5b89\u88c5 \U0001F600";
  EXPECT_EQ(platform::Utf8ToWide(platform::WideToUtf8(text)), text);
  const std::string utf16 = platform::WideToUtf16Le(text);
  // The emoji is one element of text but two UTF-16 units, so 12 elements become 13 units, or 26
  // bytes.
  EXPECT_EQ(utf16.size(), 2u * (text.size() + 1)) << "one surrogate pair";
  EXPECT_EQ(platform::Utf16LeToWide(utf16), text);
  // A stray byte gives one replacement character, and a sequence cut short gives one for each of
  // its bytes.
  EXPECT_EQ(platform::Utf8ToWide("a\xff" "b\xe4\xb8"), L"a\ufffdb\ufffd\ufffd");
  EXPECT_EQ(platform::Utf8ToWide("\xc0\xaf"), L"\ufffd\ufffd") << "overlong forms are rejected";
}

std::uint64_t FileTimeTicks() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts 100-nanosecond ticks in two halves, so one second is 10,000,000.
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

TEST(Clock, ManualModeSleepsInstantlyAndAdvances) {
  platform::clock::SetManual(true);
  const auto start = platform::clock::SteadyNow();
  const auto real_start = std::chrono::steady_clock::now();
  const ULONGLONG ticks_start = GetTickCount64();
  const std::uint64_t wall_start = FileTimeTicks();
  // 15 sleeps of 2 seconds make the 30 seconds expected of each clock below.
  for (int i = 0; i < 15; ++i) Sleep(2000);
  EXPECT_GE(platform::clock::SteadyNow() - start, std::chrono::seconds(30));
  EXPECT_GE(GetTickCount64() - ticks_start, 30000u);
  EXPECT_GE(FileTimeTicks() - wall_start, 30u * 10'000'000u) << "the wall clock moves with the sleeps";
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(5));
  // Back to real time, so that later tests do not inherit the manual clock.
  platform::clock::SetManual(false);
}

TEST(Clock, SystemTimeIsTheWallClockSince1601) {
  const auto unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                platform::clock::WallNow().time_since_epoch()).count();
  // 11644473600 seconds lie between 1601, where FILETIME starts, and 1970.
  const auto file_time_seconds = static_cast<std::int64_t>(FileTimeTicks() / 10'000'000u) - 11644473600;
  EXPECT_NEAR(static_cast<double>(file_time_seconds), static_cast<double>(unix_seconds), 5.0);
}

}  // namespace
