/*
 * Creates or opens a named section, maps it whole and keeps both in one record that release takes
 * apart. The view and its size are copied out of the record for quick access, so acquire and
 * release must change them together with it. Failures are reported on stderr and through a false
 * or null result, not by exceptions.
 */
#include "common/ipc/shm_handle.h"

#include <cstdio>

#include "common/ipc/kernel_sync.h"
#include "common/base/text_util.h"

namespace ipc::shm {

const char* NamespacePrefix(bool global) { return global ? "Global" : "Local"; }

handle::~handle() {
  if (mapping_) release();
}

bool handle::acquire(const std::string& name, std::size_t size, std::optional<bool> global) {
  if (mapping_) release();
  // The choice is remembered: a later acquire without `global` uses the same namespace again.
  if (global) global_ = *global;
  if (name.empty()) {
    std::fprintf(stderr, "fail acquire: name is empty\n");
    return false;
  }
  const std::wstring full_name = Utf8ToWide(std::string(NamespacePrefix(global_)) + "\\__IPC_SHM__" + name);
  auto record = std::make_unique<mapping>();
  // When the name already exists, this opens the existing section with its original size, and
  // `size` has no effect.
  record->section = CreateFileMappingW(INVALID_HANDLE_VALUE, sync::security_attrs(), PAGE_READWRITE | SEC_COMMIT, 0,
                                       static_cast<DWORD>(size), full_name.c_str());
  if (!record->section) {
    std::fprintf(stderr, "fail CreateFileMapping/OpenFileMapping[%d]: %s\n", static_cast<int>(GetLastError()),
                 name.c_str());
    return false;
  }
  record->view = MapViewOfFile(record->section, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!record->view) {
    std::fprintf(stderr, "fail MapViewOfFile[%d]\n", static_cast<int>(GetLastError()));
  } else {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(record->view, &info, sizeof(info)) == 0) {
      std::fprintf(stderr, "fail VirtualQuery[%d]\n", static_cast<int>(GetLastError()));
      UnmapViewOfFile(record->view);
      record->view = nullptr;
    } else {
      // The region is counted in whole pages: with 4096-byte pages, a section of 24832 bytes gives
      // 28672.
      record->view_size = info.RegionSize;
    }
  }
  view_ = record->view;
  view_size_ = record->view_size;
  name_ = name;
  // The record is kept even when mapping failed, so that release still closes the section.
  mapping_ = std::move(record);
  return view_ != nullptr;
}

void* handle::get() const {
  if (!mapping_) {
    std::fprintf(stderr, "fail get_mem: invalid id (null)\n");
    return nullptr;
  }
  if (!mapping_->section) {
    std::fprintf(stderr, "fail to_mem: invalid id (h = null)\n");
    return nullptr;
  }
  return view_;
}

void handle::release() {
  if (!mapping_) {
    std::fprintf(stderr, "fail release: invalid id (null)\n");
    return;
  }
  if (mapping_->view && mapping_->view_size) {
    UnmapViewOfFile(mapping_->view);
  } else {
    std::fprintf(stderr, "fail release: invalid id (mem = %p, size = %zd)\n", mapping_->view,
                 static_cast<std::ptrdiff_t>(mapping_->view_size));
  }
  if (mapping_->section) {
    CloseHandle(mapping_->section);
  } else {
    std::fprintf(stderr, "fail release: invalid id (h = null)\n");
  }
  mapping_.reset();
  view_ = nullptr;
  view_size_ = 0;
  name_.clear();
}

}  // namespace ipc::shm
