/*
 * Checks MD5 digests taken from a buffer, from a context fed in pieces and from a file, which must
 * agree for the same bytes.
 */
#include "common/base/md5.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

TEST(Md5, DigestsOfBuffers) {
  EXPECT_EQ(Md5Hex("", 0), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Md5Hex("abc", 3), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(Md5Hex("abc", -1), "D41D8CD98F00B204E9800998ECF8427E") << "a negative length is empty";

  // Feeding "a" and then "bc" must give the digest of "abc" above, so the first and last bytes are
  // 0x90 and 0x72.
  Md5Context context;
  context.Update("a", 1);
  context.Update("bc", 2);
  const auto digest = context.Finish();
  EXPECT_EQ(digest[0], 0x90);
  EXPECT_EQ(digest[15], 0x72);
  EXPECT_EQ(context.Finish(), Md5Context().Finish()) << "finishing starts over";
}

class Md5FileTest : public fixtures::RootTest {};

TEST_F(Md5FileTest, MatchesTheBufferDigestAcrossBlockBoundaries) {
  // The sizes sit just below, at and just above 65536 bytes, and the last, 196619, leaves an
  // 11-byte remainder.
  for (std::size_t size : {0u, 65535u, 65536u, 65537u, 3u * 65536u + 11u}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + 7);
    const std::wstring path = L"C:\\data-" + std::to_wstring(size) + L".bin";
    std::ofstream(*platform::HostPath(path), std::ios::binary) << data;
    EXPECT_EQ(Md5File(path), Md5Hex(data.data(), static_cast<std::int32_t>(size))) << size;
  }
  EXPECT_EQ(Md5File(L"C:\\missing.bin"), "null");
  EXPECT_EQ(Md5File(L"C:\\"), "null") << "a folder is not a file";
}

}  // namespace
