#include "archive_extraction.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "block_stream.h"
#include "entry_path.h"
#include "folder_plan.h"
#include "output_file.h"
#include "output_folder.h"
#include "status.h"
#include "utf8_locale.h"
#include "writer_pool.h"

namespace sevenzip {
namespace {

constexpr std::size_t kReadBlock = 1 << 20;
// Files up to this size go to the writer threads; larger ones are written by the reader.
constexpr std::size_t kChunkSize = 4 << 20;
// With data from this library's decoders, whose buffers can be lent out, files over this size
// are written by the writer threads straight from them: a copy would cost more than it overlaps.
constexpr std::size_t kLentFromBlocks = 256 << 10;
// As many as the decoders: a run's last blocks are ready together and are written with the
// processors the decoders leave.
constexpr unsigned kMaxWriters = 8;
// All writer pools together; behind this library's decoders no more than their budget, as the
// bytes lent to writers hold decoded blocks.
constexpr std::size_t kBytesInFlight = 64 << 20;
// Folders are unpacked by up to this many readers at once, each with its own decoder, so only
// when no folder's decoder needs a larger window than kMaxParallelWindow.
constexpr unsigned kMaxReaders = 4;
constexpr std::uint64_t kMaxParallelWindow = 64 << 20;
// Folders this library decodes itself are decoded by up to kMaxDecoders threads (no more than
// the processors this process may use; when LZMA2 blocks make fewer than kFewRounds rounds, as
// many more as the last round has blocks), ahead of the reader when some split into LZMA2 blocks
// by a block for each decoder and kBlocksAhead more, so that decoders done with their first
// round find their next blocks before the oldest are written (kBlockBudget at least; windows and
// output buffers take kDecoderMemory at most, room for four decoders of the largest blocks, as
// 7-Zip's default level packs large archives in blocks of 128 MiB), else by kPieceBudget: a
// folder decoded in sequence needs only a few pieces ahead for the reader's writing to overlap
// its decoding.
constexpr unsigned kMaxDecoders = 8;
constexpr std::uint64_t kDecoderMemory = 768 << 20;
constexpr std::uint64_t kBlocksAhead = 6;
constexpr std::size_t kFewRounds = 4;
constexpr std::size_t kBlockBudget = 16 << 20;
constexpr std::size_t kPieceBudget = 8 << 20;
// Small files go to the writers in batches of this many files or bytes.
constexpr std::size_t kBatchFiles = 64;
constexpr std::size_t kBatchBytes = 1 << 20;

struct ReadFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReadFree>;

// The entries [first, last) in header order that one reader extracts.
struct Slice {
  std::size_t first = 0;
  std::size_t last = std::numeric_limits<std::size_t>::max();
};

std::string ErrorText(archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? text : "unknown error";
}

// A name for messages: the raw name, cut short.
std::string Shown(const char* name) {
  std::string text(name);
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  return text;
}

// Closes a queued file as incomplete unless the reader finished it.
class CloseGuard final {
 public:
  explicit CloseGuard(PendingFile& file) : file_(file) {}
  ~CloseGuard() {
    if (!done_) file_.Close(false, 0);
  }
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;
  void Complete(std::int64_t size) {
    file_.Close(true, size);
    done_ = true;
  }

 private:
  PendingFile& file_;
  bool done_ = false;
};

// One reader's share of an extraction: the entries of its slice. The data of a small file is
// copied into a chunk sized to it, which its writer pool writes while the next entries are
// unpacked, so that creating many small files overlaps unpacking. The entries before the slice
// are passed over without reading their data, which libarchive then does not unpack as long as
// this reader has unpacked nothing yet. Gives up (without a status of its own) once `stop` is
// set by another reader's failure. With `blocks`, libarchive only names the entries, and their
// data comes from the blocks (`entry_folder` tells which entries have some).
class Extraction final {
 public:
  Extraction(archive* reader, int root_fd, Slice slice, unsigned writers, std::size_t budget,
             const std::atomic<bool>& stop, SevenZipStatus& status, BlockStream* blocks = nullptr,
             const std::vector<std::int32_t>* entry_folder = nullptr)
      : reader_(reader), out_(root_fd), pool_(writers, budget), slice_(slice), stop_(stop), status_(status),
        blocks_(blocks), entry_folder_(entry_folder) {}

  bool Run() {
    bool read = true;
    for (std::size_t count = 0; read && count < slice_.last; ++count) {
      archive_entry* entry = nullptr;
      const int result = archive_read_next_header(reader_, &entry);
      if (result == ARCHIVE_EOF) break;
      if (result < ARCHIVE_WARN)  // the headers are all read with the first entry
        read = Fail(status_, count == 0 ? kSevenZipBadArchive : kSevenZipDataError, ErrorText(reader_));
      else if (count >= kMaxEntries)
        read = Fail(status_, kSevenZipBadArchive, "too many entries");
      else if (stop_.load(std::memory_order_relaxed))
        read = false;
      else if (count >= slice_.first) {
        has_data_ = entry_folder_ && count < entry_folder_->size() && (*entry_folder_)[count] >= 0;
        data_offset_ = 0;
        read = Entry(entry);
      }
    }
    SubmitBatch();
    SevenZipStatus writer_status;
    const bool written = pool_.Barrier(writer_status);
    if (!written && status_.failure == kSevenZipOk) status_ = writer_status;
    return read && written;
  }

 private:
  bool Entry(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (!name) name = archive_entry_pathname(entry);
    if (!name) return Fail(status_, kSevenZipUnsupported, "an entry has no readable name");
    EntryPath path;
    if (const auto check = SplitEntryPath(name, path); check != kSevenZipOk)
      return Fail(status_, check,
                  (check == kSevenZipTooLong ? "entry name too long: \"" : "entry would leave the folder: \"") +
                      Shown(name) + "\"");
    // A name met before (in any case): what is queued for it must land first.
    if (!names_.insert(path.FoldedText()).second) {
      SubmitBatch();
      if (!pool_.Barrier(status_)) return false;
    }
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) return out_.MakeFolder(path, status_);
    if (path.components.empty()) return Fail(status_, kSevenZipUnsafePath, "entry without a name");
    if (archive_entry_hardlink(entry)) return Fail(status_, kSevenZipUnsupported, "hard link \"" + path.Text() + "\"");
    if (type == AE_IFREG) return File(entry, path);
    if (type == AE_IFLNK) return Link(entry, path);
    return Fail(status_, kSevenZipUnsupported, "entry \"" + path.Text() + "\" is neither a file, a folder nor a link");
  }

  bool File(archive_entry* entry, const EntryPath& path) {
    auto place = out_.PlaceOf(path, status_);
    if (!place) return false;
    const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
    const std::int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    const bool lent = blocks_ && declared > static_cast<std::int64_t>(kLentFromBlocks);
    if (!lent && (declared < 0 || static_cast<std::size_t>(declared) > kChunkSize)) {
      SubmitBatch();
      return WriteHere(PendingFile(std::move(place->folder), std::move(place->name), mode, path.Text()), declared);
    }
    auto file = std::make_shared<PendingFile>(std::move(place->folder), std::move(place->name), mode, path.Text());
    if (lent) return WriteLent(std::move(file), declared);
    // A small file is queued whole with the next batch.
    CloseGuard guard(*file);
    batch_.push_back(file);
    batch_bytes_ += static_cast<std::size_t>(declared);
    if (batch_.size() >= kBatchFiles || batch_bytes_ >= kBatchBytes) SubmitBatch();
    Chunk chunk;
    const bool read = EachPiece(file->shown, [&](const char* bytes, std::size_t size, std::int64_t offset) {
      while (size > 0) {
        const bool contiguous = chunk.data && offset == chunk.offset + static_cast<std::int64_t>(chunk.size);
        if (!contiguous || chunk.size == chunk.capacity) {
          if (chunk.data) file->Push(std::move(chunk));
          if (!NewChunk(chunk, offset, declared)) return false;
        }
        const std::size_t part = std::min(size, chunk.capacity - chunk.size);
        std::memcpy(chunk.data.get() + chunk.size, bytes, part);
        chunk.size += part;
        bytes += part;
        size -= part;
        offset += static_cast<std::int64_t>(part);
      }
      return true;
    });
    if (!read) return false;
    if (chunk.data) file->Push(std::move(chunk));
    guard.Complete(std::max<std::int64_t>(declared, 0));
    return true;
  }

  // A large file (or one of unknown size) is written by this thread straight from libarchive's
  // buffer: copying it for a writer thread costs as much as the write itself, and the cores
  // are kept busy by unpacking (by several readers when the archive has several folders).
  bool WriteHere(const PendingFile& target, std::int64_t declared) {
    OutputFile out(target);
    if (!out.Create(status_)) return false;
    const bool written = EachPiece(target.shown, [&](const char* bytes, std::size_t size, std::int64_t offset) {
      return out.Write(offset, bytes, size, status_);
    });
    if (!written) return false;
    return out.Finish(std::max<std::int64_t>(declared, 0), status_);
  }

  // A large file from this library's decoders goes to a writer at once, its data lent to it in
  // pieces straight from the decoded units: large files are written by several threads while
  // the reader goes on, without a copy.
  bool WriteLent(std::shared_ptr<PendingFile> file, std::int64_t declared) {
    CloseGuard guard(*file);
    batch_.push_back(file);
    SubmitBatch();
    const bool read = EachPiece(file->shown, [&](const char* bytes, std::size_t size, std::int64_t offset) {
      const auto lease = blocks_->Lend(bytes);
      while (size > 0) {
        const std::size_t part = std::min(size, kChunkSize);
        if (!pool_.Reserve(part)) return false;  // a writer failed; Run reports it
        Chunk chunk;
        chunk.offset = offset;
        chunk.size = chunk.capacity = part;
        chunk.lent = std::shared_ptr<const char>(lease, bytes);
        file->Push(std::move(chunk));
        bytes += part;
        offset += static_cast<std::int64_t>(part);
        size -= part;
      }
      return true;
    });
    if (!read) return false;
    guard.Complete(declared);
    return true;
  }

  // Hands each piece of the entry's data in turn to `take(bytes, size, offset)`; false once
  // reading or `take` fails.
  template <typename Take>
  bool EachPiece(const std::string& shown, Take&& take) {
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      std::int64_t offset = 0;
      const Data data = NextData(shown, block, size, offset);
      if (data == Data::kEnd) return true;
      if (data == Data::kFailed || !take(static_cast<const char*>(block), size, offset)) return false;
    }
  }

  enum class Data { kBlock, kEnd, kFailed };
  // The next piece of the entry's data and its offset in the file; kFailed with `status_`
  // filled, unless another reader's failure stopped this one.
  Data NextData(const std::string& shown, const void*& block, std::size_t& size, std::int64_t& offset) {
    if (!blocks_) {
      la_int64_t at = 0;
      const int result = archive_read_data_block(reader_, &block, &size, &at);
      offset = at;
      if (result == ARCHIVE_EOF) return Data::kEnd;
      if (stop_.load(std::memory_order_relaxed)) return Data::kFailed;
      // ARCHIVE_WARN here is a CRC mismatch at the end of the entry: the data is wrong.
      if (result != ARCHIVE_OK) {
        Fail(status_, kSevenZipDataError, "\"" + shown + "\": " + ErrorText(reader_));
        return Data::kFailed;
      }
      return Data::kBlock;
    }
    if (!has_data_) return Data::kEnd;
    const char* bytes = nullptr;
    std::string error;
    switch (blocks_->Next(bytes, size, error)) {
      case BlockStream::Result::kData:
        block = bytes;
        offset = data_offset_;
        data_offset_ += static_cast<std::int64_t>(size);
        return Data::kBlock;
      case BlockStream::Result::kEnd:
        return Data::kEnd;
      case BlockStream::Result::kCrcMismatch:
        Fail(status_, kSevenZipDataError, "\"" + shown + "\": CRC error");
        return Data::kFailed;
      case BlockStream::Result::kDamaged:
        break;
    }
    Fail(status_, kSevenZipDataError, "\"" + shown + "\": " + error);
    return Data::kFailed;
  }

  void SubmitBatch() {
    pool_.Submit(std::move(batch_));
    batch_.clear();
    batch_bytes_ = 0;
  }

  // A chunk for data at `offset`: the rest of the declared size when that is small.
  bool NewChunk(Chunk& chunk, std::int64_t offset, std::int64_t declared) {
    const std::int64_t rest = declared - offset;
    const std::size_t capacity = rest > 0 ? std::min<std::size_t>(static_cast<std::size_t>(rest), kChunkSize) : kChunkSize;
    if (!pool_.Reserve(capacity)) return false;  // a writer failed; Run reports it
    chunk.offset = offset;
    chunk.size = 0;
    chunk.capacity = capacity;
    chunk.data.reset(new char[capacity]);
    return true;
  }

  bool Link(archive_entry* entry, const EntryPath& path) {
    const char* target = archive_entry_symlink_utf8(entry);
    if (!target) target = archive_entry_symlink(entry);
    if (!target || !LinkTargetStaysInside(target))
      return Fail(status_, kSevenZipUnsafePath, "link \"" + path.Text() + "\" points outside the folder");
    const auto place = out_.PlaceOf(path, status_);
    if (!place) return false;
    const int folder = place->folder->fd();
    const char* name = place->name.c_str();
    if (symlinkat(target, folder, name) != 0 &&
        (errno != EEXIST || unlinkat(folder, name, 0) != 0 || symlinkat(target, folder, name) != 0))
      return Fail(status_, kSevenZipWriteFailed, "cannot create link \"" + path.Text() + "\"", errno);
    return true;
  }

  archive* reader_;
  OutputFolder out_;
  WriterPool pool_;  // after out_: joined before the folders close
  const Slice slice_;
  const std::atomic<bool>& stop_;
  SevenZipStatus& status_;
  std::unordered_set<std::string> names_;
  WriterPool::Batch batch_;  // files read whole, not yet handed to the writers
  std::size_t batch_bytes_ = 0;
  BlockStream* const blocks_;
  const std::vector<std::int32_t>* const entry_folder_;
  bool has_data_ = false;         // whether the current entry's data is in the blocks
  std::int64_t data_offset_ = 0;  // of the next piece of it
};

// The archive opened for 7z; null with `status` filled.
Reader OpenReader(const char* archive_path, SevenZipStatus& status) {
  Reader reader(archive_read_new());
  if (!reader) {
    Fail(status, kSevenZipUnsupported, "out of memory");
    return nullptr;
  }
  archive_read_support_format_7zip(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path, kReadBlock) != ARCHIVE_OK) {
    const int error = archive_errno(reader.get());
    if (error == ENOENT || error == EACCES || error == EISDIR || error == ENOTDIR || error == ELOOP)
      Fail(status, kSevenZipOpenFailed, "cannot open the archive", error);
    else
      Fail(status, kSevenZipBadArchive, ErrorText(reader.get()));
    return nullptr;
  }
  return reader;
}

// Whether libarchive sees the archive as the plan does and nothing in it depends on the order in
// which entries land: every name valid and met once, each folder spelled one way (names are
// compared without regard to case, and readers that spelled one folder two ways would make two), no links (libarchive unpacks a link's target
// with its header, which would cost every reader that passes over it), and data of the planned
// size just where the plan has some, in files. Reads the headers only. Anything else is left to
// one pass, which reports it.
bool SuitsParallelReaders(const char* archive_path, const FolderPlan& plan) {
  SevenZipStatus ignored;
  const Reader reader = OpenReader(archive_path, ignored);
  if (!reader) return false;
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, std::string> spellings;  // of each folder, by folded path
  std::size_t count = 0, stream = 0;
  for (;; ++count) {
    archive_entry* entry = nullptr;
    const int result = archive_read_next_header(reader.get(), &entry);
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK || count >= plan.entry_folder.size()) return false;
    const char* name = archive_entry_pathname_utf8(entry);
    EntryPath path;
    if (!name || SplitEntryPath(name, path) != kSevenZipOk || !names.insert(path.FoldedText()).second) return false;
    std::string prefix;
    for (const auto& component : path.components) {
      prefix += component;
      if (const auto [it, added] = spellings.emplace(FoldedName(prefix), prefix); !added && it->second != prefix)
        return false;
      prefix += '/';
    }
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || archive_entry_hardlink(entry)) return false;
    const std::int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    if (plan.entry_folder[count] < 0 ? type == AE_IFREG && size != 0
                                     : type != AE_IFREG || stream >= plan.streams.size() ||
                                           static_cast<std::uint64_t>(size) != plan.streams[stream++].size)
      return false;
  }
  return count == plan.entry_folder.size();
}

// The decoding of folders [first, last) of `plan` by this library, for the entries of those
// folders; null when it cannot decode them all, or when `only_blocks` and none splits into blocks.
std::unique_ptr<BlockStream> OpenBlockStream(const char* archive_path, const FolderPlan& plan, std::size_t first,
                                             std::size_t last, unsigned workers, bool only_blocks = false) {
  const int fd = open(archive_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::vector<PlannedFolder> folders(plan.folders.begin() + first, plan.folders.begin() + last);
  auto units = PlanUnits(fd, folders);
  // The folders' entries: the streams from the first of them, as many as the folders' bytes.
  std::size_t stream = 0;
  for (std::size_t i = 0; i < plan.entry_folder.size() && stream < plan.streams.size(); ++i)
    if (plan.entry_folder[i] >= 0 && static_cast<std::size_t>(plan.entry_folder[i]) < first) ++stream;
  std::vector<PlannedStream> streams;
  std::uint64_t wanted = 0, taken = 0;
  for (const auto& folder : folders) wanted += folder.size;
  while (taken < wanted && stream < plan.streams.size()) {
    taken += plan.streams[stream].size;
    streams.push_back(plan.streams[stream++]);
  }
  if (!units || taken != wanted) {
    close(fd);
    return nullptr;
  }
  std::size_t blocks = 0;
  std::uint64_t largest = 0;
  for (const auto& unit : *units)
    if (unit.block) {
      ++blocks;
      largest = std::max(largest, unit.size);
    }
  if (only_blocks && !blocks) {
    close(fd);
    return nullptr;
  }
  // Block decoders each hold a window (never wider than a block) and a block's output.
  std::size_t budget = kPieceBudget;
  if (units->empty()) workers = 0;
  if (blocks) {
    // A last round of fewer blocks than decoders leaves processors idle while it runs, a large
    // share of the time when the rounds are few: its blocks get decoders of their own from the
    // start, which share the processors with the rest.
    if (workers > 0 && blocks > workers && blocks < kFewRounds * workers)
      workers += static_cast<unsigned>(blocks % workers);
    const std::uint64_t window = std::min(std::max<std::uint64_t>(plan.largest_dictionary, 1), largest);
    workers = static_cast<unsigned>(std::clamp<std::uint64_t>(kDecoderMemory / (window + largest), 1, workers));
    budget = static_cast<std::size_t>(std::clamp<std::uint64_t>((workers + kBlocksAhead) * largest, kBlockBudget, kDecoderMemory));
  }
  return std::make_unique<BlockStream>(fd, std::move(folders), std::move(*units), std::move(streams), workers, budget);
}

// The processors this process may run on: more decoders than those mostly take turns, and the
// first blocks, which the reader waits for, come later.
unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// The slices for parallel readers: runs of whole folders of about equal unpacked size. Empty
// when one pass is better.
std::vector<Slice> PlanSlices(const FolderPlan* plan, unsigned cores) {
  if (!plan || plan->folders.size() < 2 || plan->largest_dictionary > kMaxParallelWindow) return {};
  const std::size_t folders = plan->folders.size();
  const std::size_t readers = std::min<std::size_t>({folders, kMaxReaders, cores});
  std::uint64_t total = 0;
  for (const auto& folder : plan->folders) total += folder.size;
  // The folder each reader starts at: where the sizes before it pass its share.
  std::vector<std::size_t> starts{0};
  std::uint64_t before = 0;
  for (std::size_t folder = 0; folder < folders && starts.size() < readers; ++folder) {
    if (folder > starts.back() && before >= total / readers * starts.size()) starts.push_back(folder);
    before += plan->folders[folder].size;
  }
  // A folder's entries start where the plan first names it.
  std::vector<Slice> slices;
  const auto& entry_folder = plan->entry_folder;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    Slice slice;
    slice.first = begin;
    if (i + 1 < starts.size()) {  // the last slice reads on to the end, whatever the plan counted
      const auto next = static_cast<std::int32_t>(starts[i + 1]);
      slice.last = static_cast<std::size_t>(
          std::find_if(entry_folder.begin(), entry_folder.end(), [&](std::int32_t folder) { return folder >= next; }) -
          entry_folder.begin());
    }
    if (slice.last > slice.first) slices.push_back(slice);
    begin = std::max(begin, slice.last);
  }
  return slices.size() > 1 ? slices : std::vector<Slice>{};
}

// One reader of its own over the archive, for `slice`, decoding the data itself when `blocks`
// is given; false with `status` filled unless it gave up because `stop` was set.
bool ExtractSlice(const char* archive_path, int root_fd, Slice slice, unsigned writers, std::size_t budget,
                  const std::atomic<bool>& stop, SevenZipStatus& status, BlockStream* blocks = nullptr,
                  const FolderPlan* plan = nullptr) {
  const Reader reader = OpenReader(archive_path, status);
  if (!reader) {
    close(root_fd);
    return false;
  }
  Extraction extraction(reader.get(), root_fd, slice, writers, budget, stop, status, blocks,
                        plan ? &plan->entry_folder : nullptr);
  return extraction.Run();
}

// The folders [first, last) whose entries a slice holds.
std::pair<std::size_t, std::size_t> FoldersOf(const FolderPlan& plan, Slice slice) {
  std::size_t first = plan.folders.size(), last = 0;
  for (std::size_t i = slice.first; i < std::min(slice.last, plan.entry_folder.size()); ++i)
    if (const auto folder = plan.entry_folder[i]; folder >= 0) {
      first = std::min(first, static_cast<std::size_t>(folder));
      last = std::max(last, static_cast<std::size_t>(folder) + 1);
    }
  if (slice.last >= plan.entry_folder.size()) last = plan.folders.size();
  return {std::min(first, last), last};
}

}  // namespace

bool ExtractArchive(const char* archive_path, const char* folder, SevenZipStatus& status) {
  // libarchive gives no reason for a cut archive.
  if (const auto truncated = TruncationOf(archive_path)) return Fail(status, kSevenZipBadArchive, *truncated);
  const int root = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return Fail(status, kSevenZipWriteFailed, "cannot open the output folder", errno);
  const unsigned cores = UsableCores();
  const unsigned writers = std::min(cores, kMaxWriters);
  std::atomic<bool> stop{false};
  // Unpacking is spread over threads by blocks when the folders split into some, else by folders.
  // Folders this library decodes go to its own decoders: all of them behind one reader when some
  // split into blocks, else behind up to kMaxReaders readers, a run of whole folders each.
  const unsigned decoders = std::min(cores, kMaxDecoders);
  std::optional<FolderPlan> plan = ReadFolderPlan(archive_path);
  std::vector<Slice> slices;
  if (plan) {
    // Decoding starts while libarchive reads the entries to check them against the plan; when
    // they disagree, it goes unused. Folders that suit several readers are left to them unless
    // some split into blocks.
    std::vector<Slice> parallel = PlanSlices(&*plan, cores);
    auto blocks = OpenBlockStream(archive_path, *plan, 0, plan->folders.size(), decoders, !parallel.empty());
    if (!SuitsParallelReaders(archive_path, *plan)) {
      blocks.reset();
      plan.reset();
    } else if (blocks) {
      return ExtractSlice(archive_path, root, Slice{}, writers, std::min(kBytesInFlight, blocks->budget()), stop,
                          status, blocks.get(), &*plan);
    } else {
      slices = std::move(parallel);
    }
  }
  if (slices.empty()) return ExtractSlice(archive_path, root, Slice{}, writers, kBytesInFlight, stop, status);

  // Each reader has its own folder descriptors and writers; the first to fail stops the others,
  // and the failure of the earliest slice is the one reported.
  std::vector<SevenZipStatus> statuses(slices.size());
  std::vector<int> roots{root};
  for (std::size_t i = 1; i < slices.size(); ++i) {
    const int copy = fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      const int error = errno;
      for (const int fd : roots) close(fd);
      return Fail(status, kSevenZipWriteFailed, "cannot open the output folder", error);
    }
    roots.push_back(copy);
  }
  const auto run = [&](std::size_t i) {
    const Utf8Locale utf8;  // per thread
    const auto count = static_cast<unsigned>(slices.size());
    const unsigned share = std::max<unsigned>(1, writers / count);
    std::unique_ptr<BlockStream> blocks;
    if (plan) {
      const auto [first, last] = FoldersOf(*plan, slices[i]);
      blocks = OpenBlockStream(archive_path, *plan, first, last, std::max(2u, decoders / count));
    }
    const std::size_t in_flight = std::min(kBytesInFlight / slices.size(), blocks ? blocks->budget() : kBytesInFlight);
    if (!ExtractSlice(archive_path, roots[i], slices[i], share, in_flight, stop, statuses[i], blocks.get(),
                      blocks ? &*plan : nullptr))
      stop = true;
  };
  std::vector<std::thread> threads;
  std::vector<std::size_t> here{0};  // slices run on this thread, one after another
  for (std::size_t i = 1; i < slices.size(); ++i) {
    try {
      threads.emplace_back(run, i);
    } catch (const std::system_error&) {
      here.push_back(i);
    }
  }
  for (const std::size_t i : here) run(i);
  for (auto& thread : threads) thread.join();
  for (const auto& each : statuses)
    if (each.failure != kSevenZipOk) {
      status = each;
      return false;
    }
  return true;
}

}  // namespace sevenzip
