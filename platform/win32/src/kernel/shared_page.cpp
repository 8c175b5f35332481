/*
 * Maps the state page of an object's file and gives callers in this process the same mapping,
 * found by device and inode. The cache holds weak references only, so handles and pins decide how
 * long a page lives, and its destructor clears the entry.
 */
#include "shared_page.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <map>
#include <utility>

#include "object_kind.h"
#include "win32/base.h"

namespace platform::kernel {
namespace {

struct PageCache {
  std::mutex mutex;
  // A mapped file's inode cannot be reused while the mapping lives, so the key is unique.
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SharedPage>> pages;
};

PageCache& Cache() {
  static auto* cache = new PageCache;  // pages may be released by handles closed at exit
  return *cache;
}

}  // namespace

std::shared_ptr<SharedPage> SharedPage::Map(int fd) {
  struct stat info{};
  if (fstat(fd, &info) != 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  auto& cache = Cache();
  std::lock_guard lock(cache.mutex);
  auto& slot = cache.pages[{info.st_dev, info.st_ino}];
  if (auto page = slot.lock()) return page;
  void* address = mmap(nullptr, kSyncFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    SetLastErrorFromErrno();
    cache.pages.erase({info.st_dev, info.st_ino});
    return nullptr;
  }
  std::shared_ptr<SharedPage> page(new SharedPage(address, info.st_dev, info.st_ino));
  slot = page;
  return page;
}

SharedPage::~SharedPage() {
  {
    auto& cache = Cache();
    std::lock_guard lock(cache.mutex);
    auto it = cache.pages.find({device_, inode_});
    // Another thread may have mapped the file again since the last reference went; the slot then
    // holds a live page and must stay.
    if (it != cache.pages.end() && it->second.expired()) cache.pages.erase(it);
  }
  munmap(address_, kSyncFileSize);
}

void SharedPage::Pin() {
  std::lock_guard lock(pin_mutex_);
  if (pins_++ == 0) pinned_self_ = shared_from_this();
}

void SharedPage::Unpin() {
  // Outlives the lock below: dropping the last reference destroys this page and pin_mutex_ with
  // it, which must not happen while it is locked.
  std::shared_ptr<SharedPage> released;
  {
    std::lock_guard lock(pin_mutex_);
    if (pins_ == 0) return;
    if (--pins_ == 0) released = std::move(pinned_self_);
  }
}

}  // namespace platform::kernel
