#include "archive_extraction.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>

#include "entry_path.h"
#include "output_folder.h"
#include "status.h"
#include "writer_pool.h"

namespace sevenzip {
namespace {

constexpr std::size_t kReadBlock = 1 << 20;
constexpr std::size_t kChunkSize = WriterPool::kRecycledSize;
constexpr unsigned kMaxWriters = 4;
// Small files go to the writers in batches of this many files or bytes.
constexpr std::size_t kBatchFiles = 64;
constexpr std::size_t kBatchBytes = 1 << 20;

struct ReadFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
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

// One extraction: the reading side. Unpacked data is copied into chunks (sized to the file when
// it is small) that the writer pool writes while the next entries are unpacked.
class Extraction final {
 public:
  Extraction(archive* reader, int root_fd, SevenZipStatus& status)
      : reader_(reader), out_(root_fd), pool_(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWriters)),
        status_(status) {}

  bool Run() {
    bool read = true;
    for (std::size_t count = 0; read; ++count) {
      archive_entry* entry = nullptr;
      const int result = archive_read_next_header(reader_, &entry);
      if (result == ARCHIVE_EOF) break;
      if (result < ARCHIVE_WARN)  // the headers are all read with the first entry
        read = Fail(status_, count == 0 ? kSevenZipBadArchive : kSevenZipDataError, ErrorText(reader_));
      else if (count >= kMaxEntries)
        read = Fail(status_, kSevenZipBadArchive, "too many entries");
      else
        read = Entry(entry);
    }
    pool_.Submit(std::move(batch_));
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
    // A name met before: what is queued for it must land first.
    if (!names_.insert(path.Text()).second) {
      pool_.Submit(std::move(batch_));
      batch_.clear();
      batch_bytes_ = 0;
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
    const SharedFolder folder = out_.ParentOf(path, status_);
    if (!folder) return false;
    const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
    auto file = std::make_shared<PendingFile>(folder, path.components.back(), mode, path.Text());
    CloseGuard guard(*file);
    const std::int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    // A small file is queued whole with the next batch; a large one at once, so that it is
    // written while it is unpacked.
    const bool small = declared >= 0 && static_cast<std::size_t>(declared) <= kChunkSize;
    batch_.push_back(file);
    batch_bytes_ += small ? static_cast<std::size_t>(declared) : kBatchBytes;
    if (!small || batch_.size() >= kBatchFiles || batch_bytes_ >= kBatchBytes) {
      pool_.Submit(std::move(batch_));
      batch_.clear();
      batch_bytes_ = 0;
    }
    Chunk chunk;
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int result = archive_read_data_block(reader_, &block, &size, &offset);
      if (result == ARCHIVE_EOF) break;
      // ARCHIVE_WARN here is a CRC mismatch at the end of the entry: the data is wrong.
      if (result != ARCHIVE_OK) return Fail(status_, kSevenZipDataError, "\"" + path.Text() + "\": " + ErrorText(reader_));
      const char* bytes = static_cast<const char*>(block);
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
        offset += static_cast<la_int64_t>(part);
      }
    }
    if (chunk.data) file->Push(std::move(chunk));
    guard.Complete(std::max<std::int64_t>(declared, 0));
    return true;
  }

  // A chunk for data at `offset`: the rest of the declared size when that is small.
  bool NewChunk(Chunk& chunk, std::int64_t offset, std::int64_t declared) {
    const std::int64_t rest = declared - offset;
    const std::size_t capacity = rest > 0 ? std::min<std::size_t>(static_cast<std::size_t>(rest), kChunkSize) : kChunkSize;
    if (!pool_.Reserve(capacity)) return false;  // a writer failed; Run reports it
    chunk.offset = offset;
    chunk.size = 0;
    chunk.capacity = capacity;
    chunk.data = pool_.Buffer(capacity);
    return true;
  }

  bool Link(archive_entry* entry, const EntryPath& path) {
    const char* target = archive_entry_symlink_utf8(entry);
    if (!target) target = archive_entry_symlink(entry);
    if (!target || !LinkTargetStaysInside(target))
      return Fail(status_, kSevenZipUnsafePath, "link \"" + path.Text() + "\" points outside the folder");
    const SharedFolder folder = out_.ParentOf(path, status_);
    if (!folder) return false;
    const char* name = path.components.back().c_str();
    if (symlinkat(target, folder->fd(), name) != 0 &&
        (errno != EEXIST || unlinkat(folder->fd(), name, 0) != 0 || symlinkat(target, folder->fd(), name) != 0))
      return Fail(status_, kSevenZipWriteFailed, "cannot create link \"" + path.Text() + "\"", errno);
    return true;
  }

  archive* reader_;
  OutputFolder out_;
  WriterPool pool_;  // after out_: joined before the folders close
  SevenZipStatus& status_;
  std::unordered_set<std::string> names_;
  WriterPool::Batch batch_;  // files read whole, not yet handed to the writers
  std::size_t batch_bytes_ = 0;
};

}  // namespace

bool ExtractArchive(const char* archive_path, const char* folder, SevenZipStatus& status) {
  const int root = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return Fail(status, kSevenZipWriteFailed, "cannot open the output folder", errno);
  std::unique_ptr<archive, ReadFree> reader(archive_read_new());
  if (!reader) {
    close(root);
    return Fail(status, kSevenZipUnsupported, "out of memory");
  }
  Extraction extraction(reader.get(), root, status);
  archive_read_support_format_7zip(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path, kReadBlock) != ARCHIVE_OK) {
    const int error = archive_errno(reader.get());
    if (error == ENOENT || error == EACCES || error == EISDIR || error == ENOTDIR || error == ELOOP)
      return Fail(status, kSevenZipOpenFailed, "cannot open the archive", error);
    return Fail(status, kSevenZipBadArchive, ErrorText(reader.get()));
  }
  return extraction.Run();
}

}  // namespace sevenzip
