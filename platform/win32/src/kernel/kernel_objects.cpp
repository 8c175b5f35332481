// The Win32 functions over the kernel objects: name resolution, kind checks and handle creation.
#include "win32/kernel_objects.h"

#include <unistd.h>

#include <optional>
#include <string>

#include "file_mapping_object.h"
#include "mapped_views.h"
#include "mutex_object.h"
#include "object_file.h"
#include "object_kind.h"
#include "object_name.h"
#include "semaphore_object.h"
#include "shared_page.h"
#include "win32/code_pages.h"

namespace {

using platform::kernel::FileMappingObject;
using platform::kernel::MutexObject;
using platform::kernel::ObjectFile;
using platform::kernel::ObjectKind;
using platform::kernel::SemaphoreObject;
using platform::kernel::SharedPage;

// The result of CreateOrOpen. `existed` becomes ERROR_ALREADY_EXISTS in the create functions and
// stays false for unnamed objects.
struct Created {
  std::shared_ptr<ObjectFile> file;
  bool existed = false;
};

// Opens the object named `name` when it exists and is of `kind`, else creates it with
// `initialize`; an empty or missing name makes a new unnamed object.
std::optional<Created> CreateOrOpen(LPCWSTR name, ObjectKind kind, const ObjectFile::Initializer& initialize) {
  Created created;
  if (!name || !*name) {
    created.file = ObjectFile::CreateUnnamed(initialize);
  } else {
    const auto path = platform::kernel::object_name::ToPath(name);
    if (!path) return std::nullopt;
    created.file = ObjectFile::CreateOrOpen(*path, initialize, created.existed);
  }
  if (!created.file) return std::nullopt;
  // All kinds share one set of names, so a name may lead to another kind of object. A semaphore
  // asked for under a mutex's name fails here, before its page could be read with the wrong
  // layout.
  if (created.existed && platform::kernel::ReadObjectKind(created.file->Descriptor()) != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  return created;
}

// Opens an existing object and never creates one. A missing or empty name is an error here,
// whereas CreateOrOpen takes it as a request for an unnamed object.
std::shared_ptr<ObjectFile> OpenNamed(LPCWSTR name, ObjectKind kind) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto path = platform::kernel::object_name::ToPath(name);
  if (!path) return nullptr;
  auto file = ObjectFile::Open(*path);
  if (file && platform::kernel::ReadObjectKind(file->Descriptor()) != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return file;
}

// A narrow name in the ANSI code page as wide text; nullopt for no name.
std::optional<std::wstring> WideName(LPCSTR name) {
  if (!name) return std::nullopt;
  return platform::AnsiToWide(name);
}

// Wraps a mutex or semaphore file in a new handle. A null `page` means the state page still has to
// be mapped from the file; only CreateMutexW can pass one that is already mapped. Any kind other
// than kMutex is treated as a semaphore.
HANDLE SyncHandle(const std::shared_ptr<ObjectFile>& file, std::shared_ptr<SharedPage> page, ObjectKind kind) {
  if (!page) page = SharedPage::Map(file->Descriptor());
  if (!page) return nullptr;
  if (kind == ObjectKind::kMutex) return platform::RegisterHandle(std::make_shared<MutexObject>(file, std::move(page)));
  return platform::RegisterHandle(std::make_shared<SemaphoreObject>(file, std::move(page)));
}

}  // namespace

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximum_size_high,
                          DWORD maximum_size_low, LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);  // only paging-file mappings are shared here
    return nullptr;
  }
  // The low byte holds the page protection; SEC_* flags above it are ignored, so SEC_COMMIT |
  // PAGE_READWRITE counts as PAGE_READWRITE.
  const DWORD page_protection = protect & 0xFF;
  // A high part of 1 and a low part of 0 make 0x100000000 bytes, 4 GiB.
  const std::uint64_t size = (static_cast<std::uint64_t>(maximum_size_high) << 32) | maximum_size_low;
  if ((page_protection != PAGE_READWRITE && page_protection != PAGE_READONLY && page_protection != PAGE_WRITECOPY) ||
      size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Runs only when a new file is built. ftruncate fills it with zeros, so a new mapping reads as
  // zeros; an existing mapping keeps its own size, whatever was asked for.
  const auto created = CreateOrOpen(name, ObjectKind::kMapping, [size](int fd) {
    return ftruncate(fd, static_cast<off_t>(size)) == 0;
  });
  if (!created) return nullptr;
  // Read-only and write-copy mappings both count as not writable. MapView still allows copy views
  // on them, since those never change the file.
  HANDLE handle = platform::RegisterHandle(
      std::make_shared<FileMappingObject>(created->file, page_protection == PAGE_READWRITE));
  // Set on success too, because callers learn only from the last error whether the mapping is new.
  SetLastError(created->existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenFileMappingW(DWORD desired_access, BOOL, LPCWSTR name) {
  auto file = OpenNamed(name, ObjectKind::kMapping);
  if (!file) return nullptr;
  // The access asked for here limits later views: without FILE_MAP_WRITE, MapView refuses a shared
  // writable view on this handle.
  return platform::RegisterHandle(
      std::make_shared<FileMappingObject>(std::move(file), (desired_access & FILE_MAP_WRITE) != 0));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD file_offset_high, DWORD file_offset_low,
                     SIZE_T bytes_to_map) {
  const auto object = platform::LookupHandleAs<FileMappingObject>(mapping);
  if (!object) return nullptr;
  const std::uint64_t offset = (static_cast<std::uint64_t>(file_offset_high) << 32) | file_offset_low;
  return object->MapView(desired_access, offset, bytes_to_map);
}

BOOL UnmapViewOfFile(LPCVOID base_address) {
  // Any address inside the view will do, not just its base, because the table looks up by
  // containment.
  if (platform::kernel::mapped_views::Remove(base_address)) return TRUE;
  SetLastError(ERROR_INVALID_ADDRESS);
  return FALSE;
}

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
  if (!buffer || length < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  const auto info = platform::kernel::mapped_views::Describe(address);
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *buffer = *info;
  return sizeof(MEMORY_BASIC_INFORMATION);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  // A build that loses the race for the name is dropped; if it was taken owned, let it go.
  std::shared_ptr<SharedPage> fresh;
  // Undoes a build that did not become the object. Initialize locks and pins the page when
  // `initial_owner` is set, so dropping the pointer alone would leave this thread owning a mutex
  // that no handle reaches. The temporary MutexObject has no file because Release works on the
  // page alone.
  const auto drop_fresh = [&fresh, initial_owner] {
    if (fresh && initial_owner) MutexObject(nullptr, fresh).Release();
    fresh.reset();
  };
  const auto created = CreateOrOpen(name, ObjectKind::kMutex, [&](int fd) {
    // CreateOrOpen may build more than once when names come and go between its attempts, so the
    // build before this one is dropped first.
    drop_fresh();
    return MutexObject::Initialize(fd, initial_owner != FALSE, fresh);
  });
  // When the mutex already existed, `fresh` can only be a losing build. Dropping it leaves it
  // null, so SyncHandle maps the existing file instead. The caller then gets a handle but not
  // ownership, even with `initial_owner` set.
  if (!created || created->existed) drop_fresh();
  if (!created) return nullptr;
  // Passing `fresh` on keeps a new mutex on the page that Initialize pinned, the one that Release
  // must unpin.
  HANDLE handle = SyncHandle(created->file, fresh, ObjectKind::kMutex);
  // A failed registration or mapping keeps its own error.
  if (handle) SetLastError(created->existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name) {
  // Must stay alive until CreateMutexW returns, since the call gets a pointer into it.
  const auto wide = WideName(name);
  return CreateMutexW(attributes, initial_owner, wide ? wide->c_str() : nullptr);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  const auto file = OpenNamed(name, ObjectKind::kMutex);
  return file ? SyncHandle(file, nullptr, ObjectKind::kMutex) : nullptr;
}

HANDLE OpenMutexA(DWORD desired_access, BOOL inherit_handle, LPCSTR name) {
  const auto wide = WideName(name);
  return OpenMutexW(desired_access, inherit_handle, wide ? wide->c_str() : nullptr);
}

BOOL ReleaseMutex(HANDLE mutex) {
  const auto object = platform::LookupHandleAs<MutexObject>(mutex);
  return object && object->Release() ? TRUE : FALSE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCWSTR name) {
  // Checked before the name is looked up, so bad counts fail even if the semaphore exists. A count
  // of 0 is valid: the first wait blocks until a release.
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The counts go only into a new semaphore; an existing one keeps its current count and maximum.
  const auto created = CreateOrOpen(name, ObjectKind::kSemaphore, [=](int fd) {
    return SemaphoreObject::Initialize(fd, initial_count, maximum_count);
  });
  if (!created) return nullptr;
  HANDLE handle = SyncHandle(created->file, nullptr, ObjectKind::kSemaphore);
  if (handle) SetLastError(created->existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR name) {
  const auto file = OpenNamed(name, ObjectKind::kSemaphore);
  return file ? SyncHandle(file, nullptr, ObjectKind::kSemaphore) : nullptr;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count) {
  const auto object = platform::LookupHandleAs<SemaphoreObject>(semaphore);
  return object && object->Release(release_count, previous_count) ? TRUE : FALSE;
}

// Releases one object, then waits on the other. The object to signal may be a mutex, which the
// calling thread must own, or a semaphore, whose count goes up by one. If the release fails, there
// is no wait and the result is WAIT_FAILED.
DWORD SignalObjectAndWait(HANDLE object_to_signal, HANDLE object_to_wait_on, DWORD milliseconds, BOOL) {
  const auto object = platform::LookupHandle(object_to_signal);
  if (!object) return WAIT_FAILED;
  bool signalled = false;
  if (auto* mutex = dynamic_cast<MutexObject*>(object.get())) {
    signalled = mutex->Release();
  } else if (auto* semaphore = dynamic_cast<SemaphoreObject*>(object.get())) {
    signalled = semaphore->Release(1, nullptr);
  } else {
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return signalled ? WaitForSingleObject(object_to_wait_on, milliseconds) : WAIT_FAILED;
}
