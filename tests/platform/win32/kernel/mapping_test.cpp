// File mappings: real shared memory across processes whose file holds exactly its bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "byte_pattern.h"
#include "fixtures/scratch_root.h"
#include "helper_process.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;

using KernelMapping = fixtures::RootTest;

// Six pages of 4096 plus 256 bytes. Because it is no page multiple, the exact file size (24832)
// and the page-rounded view size (28672) can be told apart.
constexpr DWORD kRingSize = 24832;

// Creates a mapping with no file handle behind it, or opens the existing one of that name; a null
// name gives an unnamed mapping. The size goes into the low half, so the high half stays 0. The
// caller closes the handle, and has to read GetLastError before any other call to learn whether
// the object was new.
HANDLE CreateMapping(const wchar_t* name, DWORD size) {
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, size, name);
}

// The helper creates and fills the mapping first, so this process opens an object it did not make.
// The bytes are then compared three ways: through a view, through the backing file, and back in
// the helper after being rewritten here.
TEST_F(KernelMapping, BytesWrittenByOneProcessAreReadByAnotherAndInTheFile) {
  kernel_test::HelperProcess writer;
  ASSERT_EQ(writer.Ask("create-mapping Global\\__IPC_SHM____QU_CONN__64__8__Installer 24832"), "ok 0");
  ASSERT_EQ(writer.Ask("fill 5 24832"), "ok 0");

  HANDLE mapping = CreateMapping(L"Global\\__IPC_SHM____QU_CONN__64__8__Installer", kRingSize);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // A length of 0 maps everything from the offset to the end of the mapping.
  auto* view = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  for (std::size_t i = 0; i < kRingSize; ++i) ASSERT_EQ(view[i], kernel_test::PatternByte(i, 5)) << i;

  const fs::path file =
      platform::SystemRoot::Get().KernelObjectDir() / "Global" / "__IPC_SHM____QU_CONN__64__8__Installer";
  std::ifstream stream(file, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  // The file must have the requested size, not the page-rounded one that VirtualQuery reports.
  ASSERT_EQ(content.size(), kRingSize);
  EXPECT_EQ(std::memcmp(content.data(), view, kRingSize), 0);

  // A second pattern proves sharing in the other direction: a private copy here would leave the
  // helper with the bytes of pattern 5.
  for (std::size_t i = 0; i < kRingSize; ++i) view[i] = kernel_test::PatternByte(i, 9);
  EXPECT_EQ(writer.Ask("check 9 24832"), "match");

  EXPECT_TRUE(UnmapViewOfFile(view));
  CloseHandle(mapping);
}

TEST_F(KernelMapping, VirtualQueryGivesThePageRoundedViewSize) {
  struct Case {
    DWORD size;
    SIZE_T region;
  };
  // Sizes round up to whole pages: 4 bytes take one page, 24832 take seven (28672), and 32808 take
  // nine (36864). The name is reused in each pass, so the view and handle must be gone by its end;
  // otherwise the next create would open the old object with the old size.
  for (const Case& c : {Case{4, 4096}, Case{4096, 4096}, Case{kRingSize, 28672}, Case{32 * 1024 + 40, 36864}}) {
    SCOPED_TRACE(c.size);
    HANDLE mapping = CreateMapping(L"Local\\sized", c.size);
    ASSERT_NE(mapping, nullptr);
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(view, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.BaseAddress, view);
    EXPECT_EQ(info.AllocationBase, view);
    EXPECT_EQ(info.RegionSize, c.region);
    EXPECT_EQ(info.State, MEM_COMMIT);
    EXPECT_EQ(info.Type, MEM_MAPPED);
    EXPECT_EQ(info.Protect, PAGE_READWRITE);
    // From inside the view, up to its page-rounded end, the region runs from that page on.
    for (const SIZE_T inside : {SIZE_T{c.size - 1}, c.region - 1}) {
      ASSERT_EQ(VirtualQuery(static_cast<char*>(view) + inside, &info, sizeof info), sizeof info);
      // The mask drops the offset within the page. For 24832 bytes, offset 24831 becomes 24576,
      // and the remaining region is 4096, ending at 28672.
      EXPECT_EQ(info.BaseAddress, static_cast<char*>(view) + (inside & ~SIZE_T{4095}));
      EXPECT_EQ(static_cast<char*>(info.BaseAddress) + info.RegionSize, static_cast<char*>(view) + c.region);
    }
    // One byte past the rounded end lies outside the view, and the query reports that by returning
    // 0 bytes, just as it does below for an unmapped view.
    EXPECT_EQ(VirtualQuery(static_cast<char*>(view) + c.region, &info, sizeof info), 0u);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_EQ(VirtualQuery(view, &info, sizeof info), 0u);
    CloseHandle(mapping);
  }
}

// The first creator fixes the size. The second call asks for 65536 bytes but only opens the 4-byte
// object, so the view stays one page and the file stays at 4 bytes.
TEST_F(KernelMapping, OpeningKeepsTheExistingSize) {
  HANDLE small = CreateMapping(L"Global\\__IPC_SHM____AC_CONN__Installer", 4);
  ASSERT_NE(small, nullptr);
  HANDLE again = CreateMapping(L"Global\\__IPC_SHM____AC_CONN__Installer", 65536);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  void* view = MapViewOfFile(again, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_EQ(VirtualQuery(view, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.RegionSize, 4096u);
  EXPECT_EQ(fs::file_size(platform::SystemRoot::Get().KernelObjectDir() / "Global" / "__IPC_SHM____AC_CONN__Installer"),
            4u);
  UnmapViewOfFile(view);
  CloseHandle(again);
  CloseHandle(small);
}

TEST_F(KernelMapping, ViewsHonourOffsetSizeAndAccess) {
  // View offsets must be multiples of 64 KiB, so three such units leave room for a valid offset
  // with data on both sides.
  HANDLE mapping = CreateMapping(L"views", 3 * 65536);
  ASSERT_NE(mapping, nullptr);
  auto* whole = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(whole, nullptr);
  whole[65536] = 0x5A;
  auto* tail = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 0));
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail[0], 0x5A);
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_EQ(VirtualQuery(tail, &info, sizeof info), sizeof info);
  // Mapping from 65536 to the end leaves two of the three units.
  EXPECT_EQ(info.RegionSize, 2u * 65536);
  EXPECT_EQ(info.Protect, PAGE_READONLY);

  struct Refused {
    DWORD offset;
    SIZE_T bytes;
    DWORD error;
  };
  // The first offset is page-aligned but not 64 KiB-aligned. The second equals the size, so
  // nothing is left to map. The third asks for one byte more than the two remaining units.
  for (const Refused& r : {Refused{4096, 0, ERROR_MAPPED_ALIGNMENT}, Refused{3 * 65536, 0, ERROR_ACCESS_DENIED},
                           Refused{65536, 2 * 65536 + 1, ERROR_ACCESS_DENIED}}) {
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, r.offset, r.bytes), nullptr);
    EXPECT_EQ(GetLastError(), r.error);
  }

  HANDLE read_only = OpenFileMappingW(FILE_MAP_READ, FALSE, L"views");
  ASSERT_NE(read_only, nullptr);
  // The access asked for when the handle was opened limits its views, even though the mapping
  // itself was created writable.
  EXPECT_EQ(MapViewOfFile(read_only, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  EXPECT_EQ(MapViewOfFile(mutex, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(mutex);

  EXPECT_TRUE(UnmapViewOfFile(tail));
  // The first unmap already removed the view, so its address no longer names one.
  EXPECT_FALSE(UnmapViewOfFile(tail));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  UnmapViewOfFile(whole);
  CloseHandle(read_only);
  CloseHandle(mapping);
}

// With the handle closed, the view alone must keep the object alive and its name findable, which
// the helper proves by opening it.
TEST_F(KernelMapping, AViewKeepsTheObjectAfterItsHandleCloses) {
  HANDLE mapping = CreateMapping(L"Global\\kept", 4096);
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  view[0] = kernel_test::PatternByte(0, 6);
  CloseHandle(mapping);

  kernel_test::HelperProcess reader;
  EXPECT_EQ(reader.Ask("open-mapping Global\\kept"), "ok 0");
  EXPECT_EQ(reader.Ask("check 6 1"), "match");
  // The reader holds the object too, so it has to end before the unmap below can release the last
  // hold.
  reader.Kill();

  UnmapViewOfFile(view);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Global\\kept"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(KernelMapping, UnnamedMappingsAndBadArgumentsAreHandled) {
  HANDLE anonymous = CreateMapping(nullptr, 100);
  ASSERT_NE(anonymous, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  void* view = MapViewOfFile(anonymous, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  std::memset(view, 0xFF, 100);
  UnmapViewOfFile(view);
  CloseHandle(anonymous);

  // There is no file to take a size from, so a size of 0 is refused.
  EXPECT_EQ(CreateMapping(L"empty", 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0x40 /* PAGE_EXECUTE_READWRITE */, 0, 16, L"x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"missing"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
