// The 7-Zip library's own decoding of LZMA2 folders: archives packed by 7zz on several threads
// split into blocks that, decoded apart and in any order, give every entry its bytes, and a
// damaged block or a wrong CRC shows at the entry it belongs to; streams that do not split or
// whose chunks do not add up are left to libarchive.
#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "block_stream.h"
#include "folder_plan.h"
#include "lzma2_blocks.h"
#include "sevenzip_fixture.h"
#include "x86_filter.h"

namespace sevenzip_test {
namespace {

namespace fs = std::filesystem;
using sevenzip::BlockStream;

// An open file, closed unless released.
class Fd final {
 public:
  explicit Fd(const fs::path& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class BlockStreamTest : public SevenZipTest {
 protected:
  // Packs `files` (name, bytes) with 7zz and the extra options; the archive's path.
  fs::path Pack(const std::wstring& name, const std::vector<std::pair<std::string, std::string>>& files,
                const std::vector<std::string>& options) {
    const fs::path source = Host(L"C:\\src\\" + name + L"\\x").parent_path();
    for (const auto& [file, bytes] : files) WriteFile(source / file, bytes);
    const fs::path archive = Host(L"C:\\in\\" + name + L".7z");
    std::vector<std::string> pack = {"/usr/bin/7zz", "a", "-bd", "-mx1"};
    pack.insert(pack.end(), options.begin(), options.end());
    pack.insert(pack.end(), {archive.string(), source.string() + "/."});
    EXPECT_EQ(RunTool(pack).exit_code, 0);
    return archive;
  }

  // A solid archive of 7zz's multi-threaded LZMA2: text and random files, one spanning blocks.
  fs::path PackSolid(std::vector<std::string>& contents) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 40; ++i) files.emplace_back("f" + std::to_string(i), SampleBytes(20000 + 4001 * i, 70 + i, i % 3 != 0));
    files.emplace_back("large.txt", SampleBytes(3 << 20, 120, true));
    files.emplace_back("random.bin", SampleBytes(1500000, 121, false));
    for (const auto& [name, bytes] : files) contents.push_back(bytes);
    std::sort(contents.begin(), contents.end());
    return Pack(L"solid", files, {"-ms=on", "-mmt=4"});
  }

  // A plan of one LZMA2 folder: all of `file`, `size` bytes unpacked, cut into `streams`.
  static sevenzip::FolderPlan RawFolder(const fs::path& file, std::uint64_t size, bool x86,
                                        std::vector<sevenzip::PlannedStream> streams) {
    sevenzip::FolderPlan plan;
    sevenzip::PlannedFolder folder;
    folder.size = size;
    folder.packed_size = fs::file_size(file);
    folder.lzma2_dictionary = 18;
    folder.coding = sevenzip::PlannedFolder::Coding::kLzma2;
    folder.x86 = x86;
    folder.props = {18};
    plan.folders.push_back(folder);
    plan.streams = std::move(streams);
    plan.entry_folder.assign(plan.streams.size(), 0);
    return plan;
  }
};

// `data` as an LZMA2 stream of stored chunks that reset the dictionary at each of `resets`.
std::string StoredLzma2(const std::string& data, const std::vector<std::size_t>& resets) {
  std::string stream;
  for (std::size_t at = 0; at < data.size();) {
    const bool reset = at == 0 || std::find(resets.begin(), resets.end(), at) != resets.end();
    std::size_t end = std::min(data.size(), at + (64 << 10));
    for (const std::size_t next : resets)
      if (next > at && next < end) end = next;
    const std::size_t size = end - at - 1;
    stream += {reset ? '\x01' : '\x02', static_cast<char>(size >> 8), static_cast<char>(size)};
    stream.append(data, at, end - at);
    at = end;
  }
  return stream + '\0';
}

enum class Ending { kWhole, kCrcMismatch, kDamaged };

// Reads every stream in order: the data of each, until the first that does not end whole.
Ending ReadAll(BlockStream& stream, std::size_t count, std::vector<std::string>& data) {
  for (std::size_t i = 0; i < count; ++i) {
    std::string bytes;
    for (;;) {
      const char* piece = nullptr;
      std::size_t size = 0;
      std::string error;
      const auto result = stream.Next(piece, size, error);
      if (result == BlockStream::Result::kData) {
        bytes.append(piece, size);
        continue;
      }
      if (result == BlockStream::Result::kEnd) break;
      EXPECT_EQ(result == BlockStream::Result::kDamaged, !error.empty());
      return result == BlockStream::Result::kCrcMismatch ? Ending::kCrcMismatch : Ending::kDamaged;
    }
    data.push_back(std::move(bytes));
  }
  return Ending::kWhole;
}

TEST_F(BlockStreamTest, BlocksOfAMultiThreadedArchiveGiveEachEntryItsBytes) {
  std::vector<std::string> contents;
  const fs::path archive = PackSolid(contents);
  const auto plan = sevenzip::ReadFolderPlan(archive.c_str());
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->folders.size(), 1u);
  ASSERT_EQ(plan->streams.size(), contents.size());

  // Decoders ahead with room to spare; one block at a time; none at all (the reader decodes).
  const std::vector<std::pair<unsigned, std::size_t>> setups = {{3, 64 << 20}, {4, 1}, {0, 64 << 20}};
  for (const auto& [workers, budget] : setups) {
    SCOPED_TRACE(std::to_string(workers) + " workers, budget " + std::to_string(budget));
    Fd fd(archive);
    auto units = sevenzip::PlanUnits(fd.get(), plan->folders);
    ASSERT_TRUE(units);
    EXPECT_GE(units->size(), 4u);
    for (const auto& unit : *units) EXPECT_TRUE(unit.block);
    BlockStream stream(fd.release(), plan->folders, std::move(*units), plan->streams, workers, budget);
    std::vector<std::string> data;
    EXPECT_EQ(ReadAll(stream, plan->streams.size(), data), Ending::kWhole);
    std::sort(data.begin(), data.end());
    EXPECT_TRUE(data == contents);
  }
}

// Under BCJ the blocks are decoded apart and the filter passes over them in order: instructions
// that straddle two blocks come out right whichever block is decoded first.
TEST_F(BlockStreamTest, ExecutableFilterPassesOverBlocksInOrder) {
  std::vector<std::pair<std::string, std::string>> files = {{"a.dll", CodeLikeBytes(3 << 20, 7)},
                                                            {"b.dll", CodeLikeBytes(2 << 20, 8)},
                                                            {"c.bin", SampleBytes(700000, 9, false)}};
  std::vector<std::string> contents;
  for (const auto& [name, bytes] : files) contents.push_back(bytes);
  std::sort(contents.begin(), contents.end());
  const fs::path archive = Pack(L"x86", files, {"-ms=on", "-mmt=4", "-mf=BCJ"});
  const auto plan = sevenzip::ReadFolderPlan(archive.c_str());
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->folders.size(), 1u);
  EXPECT_TRUE(plan->folders[0].x86);

  const std::vector<std::pair<unsigned, std::size_t>> setups = {{3, 64 << 20}, {4, 1}, {0, 64 << 20}};
  for (const auto& [workers, budget] : setups) {
    SCOPED_TRACE(std::to_string(workers) + " workers, budget " + std::to_string(budget));
    Fd fd(archive);
    auto units = sevenzip::PlanUnits(fd.get(), plan->folders);
    ASSERT_TRUE(units);
    EXPECT_GE(units->size(), 4u);
    for (const auto& unit : *units) EXPECT_TRUE(unit.block);
    BlockStream stream(fd.release(), plan->folders, std::move(*units), plan->streams, workers, budget);
    std::vector<std::string> data;
    EXPECT_EQ(ReadAll(stream, plan->streams.size(), data), Ending::kWhole);
    std::sort(data.begin(), data.end());
    EXPECT_TRUE(data == contents);
  }
}

// `plain` as liblzma's executable filter decodes it in one pass (the encoder's output is its input).
std::string FilteredInOnePass(const std::string& plain) {
  std::string filtered(plain.size(), '\0');
  const std::string stream = StoredLzma2(plain, {});
  lzma_options_lzma options{};
  options.dict_size = 1 << 20;
  const lzma_filter filters[] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::size_t in = 0, out = 0;
  EXPECT_EQ(lzma_raw_buffer_decode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(stream.data()), &in,
                                   stream.size(), reinterpret_cast<std::uint8_t*>(filtered.data()), &out, filtered.size()),
            LZMA_OK);
  EXPECT_EQ(out, plain.size());
  return filtered;
}

// The filter alone, in one call over buffers of every length from 1 to 100 (its scan takes 16
// bytes at a time where it can), thick with E8, E9, near and far bytes: as liblzma's filter.
TEST_F(BlockStreamTest, ExecutableFilterMatchesLiblzmasAtEveryLength) {
  std::mt19937 random(11);
  const char alphabet[] = {'\xE8', '\xE9', '\0', '\xFF', '\x41', '\x90', '\xE8', '\0'};
  for (std::size_t size = 1; size <= 100; ++size) {
    for (int round = 0; round < 20; ++round) {
      std::string plain(size, '\0');
      for (auto& byte : plain) byte = alphabet[random() % sizeof alphabet];
      std::string filtered = plain;
      sevenzip::X86Filter filter;
      filter.Decode(reinterpret_cast<std::uint8_t*>(filtered.data()), size >= 4 ? size - 4 : 0, 1000);
      // As if the buffer began 1000 bytes into its folder, after bytes the filter passes over.
      const std::string expected = FilteredInOnePass(std::string(1000, '\x41') + plain).substr(1000);
      ASSERT_EQ(filtered, expected) << "size " << size << ", round " << round;
    }
  }
}

// Under BCJ each unit is filtered on its own from the first point where the filter's state is
// known, and the ordered pass settles only the bytes before it and the instructions that
// straddle two units. Random runs of E8, E9, near and far bytes across every boundary, and a
// block with no such point, in a folder that splits into blocks and in one decoded in pieces,
// come out as liblzma's filter gives them in one pass, every entry's CRC matching.
TEST_F(BlockStreamTest, ExecutableFilterMendsEachUnitsStartInOrder) {
  constexpr std::size_t kPiece = BlockStream::kPieceSize;
  // Block starts (at least 512 KiB apart); the unsplit layout has its piece boundaries besides.
  const std::size_t dense_begin = (1300 << 10) + 3, dense_end = (1900 << 10) + 1;
  const std::vector<std::size_t> blocks = {600 << 10, dense_begin, dense_end, 3 * kPiece - 2};
  std::vector<std::size_t> boundaries = blocks;
  boundaries.insert(boundaries.end(), {kPiece, 2 * kPiece, 3 * kPiece});
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::string plain = CodeLikeBytes(4 * kPiece + 77, seed);
    // Calls three bytes apart all through one block: no four bytes free of E8 and E9.
    for (std::size_t at = dense_begin; at < dense_end; ++at)
      plain[at] = at % 3 == 0 ? '\xE8' : (at % 3 == 1 ? '\0' : '\xFF');
    std::mt19937 random(seed);
    const char alphabet[] = {'\xE8', '\xE9', '\xE8', '\0', '\xFF', '\x41'};
    for (const std::size_t boundary : boundaries)
      for (std::size_t at = boundary - 8; at < boundary + 8; ++at) plain[at] = alphabet[random() % sizeof alphabet];
    const std::string expected = FilteredInOnePass(plain);
    ASSERT_NE(expected, plain);
    // Entries that end within units' first and last bytes as well as far from them.
    std::vector<sevenzip::PlannedStream> streams;
    std::size_t start = 0;
    for (const std::size_t end : {std::size_t{5}, std::size_t{600 << 10} + 2, kPiece - 3, kPiece + 40000, expected.size()}) {
      const auto* bytes = reinterpret_cast<const Bytef*>(expected.data() + start);
      streams.push_back({end - start, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(end - start)))});
      start = end;
    }
    for (const bool split : {true, false}) {
      const fs::path file = Host(split ? L"C:\\in\\blocks.lzma2" : L"C:\\in\\pieces.lzma2");
      WriteFile(file, StoredLzma2(plain, split ? blocks : std::vector<std::size_t>{}));
      const auto plan = RawFolder(file, plain.size(), true, streams);
      for (const auto& [workers, budget] : std::vector<std::pair<unsigned, std::size_t>>{{3, 64 << 20}, {4, 1}, {0, 64 << 20}}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + (split ? ", blocks, " : ", pieces, ") + std::to_string(workers) +
                     " workers, budget " + std::to_string(budget));
        Fd fd(file);
        auto units = sevenzip::PlanUnits(fd.get(), plan.folders);
        ASSERT_TRUE(units);
        EXPECT_EQ(units->size(), split ? blocks.size() + 1 : 5u);
        BlockStream stream(fd.release(), plan.folders, std::move(*units), plan.streams, workers, budget);
        std::vector<std::string> data;
        EXPECT_EQ(ReadAll(stream, streams.size(), data), Ending::kWhole);
        std::string joined;
        for (const auto& each : data) joined += each;
        EXPECT_TRUE(joined == expected);
      }
    }
  }
}

// Views lent out stay put while the reader goes on past their blocks with a budget of one byte,
// and their blocks are freed for later ones only when the leases go.
TEST_F(BlockStreamTest, LentViewsStayWhileTheReaderGoesOn) {
  std::vector<std::string> contents;
  const fs::path archive = PackSolid(contents);
  const auto plan = sevenzip::ReadFolderPlan(archive.c_str());
  ASSERT_TRUE(plan);
  Fd fd(archive);
  auto units = sevenzip::PlanUnits(fd.get(), plan->folders);
  ASSERT_TRUE(units);
  BlockStream stream(fd.release(), plan->folders, std::move(*units), plan->streams, 3, 1);
  std::vector<std::pair<std::shared_ptr<const char>, std::size_t>> leases;  // of each entry's views, in order
  std::vector<std::size_t> ends;  // where each entry's views end
  for (std::size_t i = 0; i < plan->streams.size(); ++i) {
    for (;;) {
      const char* piece = nullptr;
      std::size_t size = 0;
      std::string error;
      const auto result = stream.Next(piece, size, error);
      if (result != BlockStream::Result::kData) {
        ASSERT_EQ(result, BlockStream::Result::kEnd) << error;
        break;
      }
      leases.emplace_back(stream.Lend(piece), size);
    }
    ends.push_back(leases.size());
  }
  std::vector<std::string> data;
  for (std::size_t i = 0, view = 0; i < ends.size(); ++i) {
    std::string bytes;
    for (; view < ends[i]; ++view) bytes.append(leases[view].first.get(), leases[view].second);
    data.push_back(std::move(bytes));
  }
  leases.clear();
  std::sort(data.begin(), data.end());
  EXPECT_TRUE(data == contents);
}

TEST_F(BlockStreamTest, DamageShowsAtItsBlockAndAWrongCrcAtItsEntry) {
  std::vector<std::string> contents;
  const fs::path archive = PackSolid(contents);
  const auto plan = sevenzip::ReadFolderPlan(archive.c_str());
  ASSERT_TRUE(plan);
  std::vector<sevenzip::DecodeUnit> blocks;
  {
    Fd fd(archive);
    blocks = *sevenzip::PlanUnits(fd.get(), plan->folders);
  }
  // The streams that end before the third block begins are whole whatever happens to it.
  std::uint64_t third_block = blocks[0].size + blocks[1].size, before = 0;
  std::size_t whole = 0;
  while (before + plan->streams[whole].size <= third_block) before += plan->streams[whole++].size;

  // A wrong CRC given for the stream that runs into the third block.
  auto wrong_crc = plan->streams;
  ASSERT_TRUE(wrong_crc[whole].crc);
  *wrong_crc[whole].crc ^= 1;
  BlockStream crc_stream(Fd(archive).release(), plan->folders, blocks, wrong_crc, 3, 64 << 20);
  std::vector<std::string> data;
  EXPECT_EQ(ReadAll(crc_stream, wrong_crc.size(), data), Ending::kCrcMismatch);
  EXPECT_EQ(data.size(), whole);

  // A byte flipped in the third block's packed data.
  std::string bytes = ReadFile(archive);
  const std::uint64_t at = blocks[2].lzma2.packed_offset + blocks[2].lzma2.packed_size / 2;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
  const fs::path damaged = Host(L"C:\\in\\damaged.7z");
  WriteFile(damaged, bytes);
  BlockStream damaged_stream(Fd(damaged).release(), plan->folders, blocks, plan->streams, 3, 64 << 20);
  data.clear();
  EXPECT_NE(ReadAll(damaged_stream, plan->streams.size(), data), Ending::kWhole);
  EXPECT_GE(data.size(), whole);
  EXPECT_LT(data.size(), plan->streams.size());
  for (const auto& each : data) EXPECT_TRUE(std::binary_search(contents.begin(), contents.end(), each));
}

TEST_F(BlockStreamTest, StreamsThatDoNotSplitOrDoNotAddUpHaveNoBlocks) {
  const std::vector<std::pair<std::string, std::string>> files = {{"a.txt", SampleBytes(3 << 20, 1, true)},
                                                                  {"b.txt", SampleBytes(100000, 2, true)}};
  const fs::path lzma2 = Pack(L"lzma2", files, {"-ms=on", "-mmt=4"});
  const auto plan = sevenzip::ReadFolderPlan(lzma2.c_str());
  ASSERT_TRUE(plan);
  {
    Fd fd(lzma2);
    const auto blocks = sevenzip::FindLzma2Blocks(fd.get(), plan->folders[0]);  // the cases below start from a good one
    ASSERT_TRUE(blocks);
    ASSERT_GE(blocks->size(), 2u);
  }
  auto cut = *plan;
  cut.folders[0].packed_size -= 1;
  auto longer = *plan;
  longer.folders[0].size += 1;
  auto beyond = *plan;
  beyond.folders[0].packed_offset = fs::file_size(lzma2);
  const std::vector<std::tuple<const char*, fs::path, sevenzip::FolderPlan>> cases = {
      {"LZMA, not LZMA2", Pack(L"lzma", files, {"-m0=lzma"}), {}},
      {"one block only", Pack(L"small", {{"c.txt", SampleBytes(200000, 3, true)}}, {"-mmt=4"}), {}},
      {"packed size cut short", lzma2, cut},
      {"unpacked size larger than the chunks", lzma2, longer},
      {"packed data beyond the file", lzma2, beyond},
  };
  for (const auto& [name, archive, changed] : cases) {
    SCOPED_TRACE(name);
    const auto read = sevenzip::ReadFolderPlan(archive.c_str());
    ASSERT_TRUE(read);
    Fd fd(archive);
    const auto blocks = sevenzip::FindLzma2Blocks(fd.get(), (changed.folders.empty() ? *read : changed).folders[0]);
    EXPECT_TRUE(!blocks || blocks->size() < 2);
  }
}

// Streams written here chunk by chunk, read as one folder at the start of a file: a reset in every
// tiny chunk gives few blocks, each decodable; more blocks than the bound, or a block larger than
// it, gives none.
TEST_F(BlockStreamTest, ResetsInEveryChunkGiveBoundedBlocks) {
  const auto folder_of = [&](const fs::path& file, std::uint64_t size) {
    return RawFolder(file, size, false, {{size, std::nullopt}});
  };

  // 2 MiB in stored chunks of one byte, each resetting the dictionary.
  std::string stream, data = SampleBytes(2 << 20, 5, false);
  for (const char byte : data) stream += std::string{'\x01', '\0', '\0', byte};
  stream += '\0';
  const fs::path tiny = Host(L"C:\\in\\tiny.lzma2");
  WriteFile(tiny, stream);
  const auto tiny_plan = folder_of(tiny, data.size());
  Fd fd(tiny);
  auto units = sevenzip::PlanUnits(fd.get(), tiny_plan.folders);
  ASSERT_TRUE(units);
  EXPECT_EQ(units->size(), 4u);
  BlockStream tiny_stream(fd.release(), tiny_plan.folders, std::move(*units), tiny_plan.streams, 2, 64 << 20);
  std::vector<std::string> read;
  EXPECT_EQ(ReadAll(tiny_stream, 1, read), Ending::kWhole);
  EXPECT_TRUE(read.at(0) == data);

  // Chunks that each claim 2 MiB with new properties: one block each, past the bound.
  stream.clear();
  const std::string claim = {'\xFF', '\xFF', '\xFF', '\0', '\0', '\x5D', '\0'};
  for (std::size_t i = 0; i <= sevenzip::kMaxLzma2Blocks; ++i) stream += claim;
  stream += '\0';
  const fs::path many = Host(L"C:\\in\\many.lzma2");
  WriteFile(many, stream);
  Fd many_fd(many);
  EXPECT_FALSE(sevenzip::FindLzma2Blocks(many_fd.get(), folder_of(many, (sevenzip::kMaxLzma2Blocks + 1ull) << 21).folders[0]));

  // Blocks of chunks claiming 2 MiB each that go on without a reset: a block of the largest size
  // is planned, one a chunk larger is not.
  const std::string more = {'\x9F', '\xFF', '\xFF', '\0', '\0', '\0'};
  constexpr std::uint64_t kChunksInLargest = sevenzip::kMaxLzma2Block >> 21;
  for (const std::uint64_t chunks : {kChunksInLargest, kChunksInLargest + 1}) {
    SCOPED_TRACE(std::to_string(chunks) + " chunks in the first block");
    stream = claim;
    for (std::uint64_t i = 1; i < chunks; ++i) stream += more;
    stream += claim + '\0';
    const fs::path large = Host(L"C:\\in\\large.lzma2");
    WriteFile(large, stream);
    Fd large_fd(large);
    const auto blocks = sevenzip::FindLzma2Blocks(large_fd.get(), folder_of(large, (chunks + 1) << 21).folders[0]);
    ASSERT_EQ(blocks.has_value(), chunks == kChunksInLargest);
    if (blocks) {
      EXPECT_EQ(blocks->front().unpacked_size, sevenzip::kMaxLzma2Block);
    }
  }
}

}  // namespace
}  // namespace sevenzip_test
