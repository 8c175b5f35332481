// One named shared-memory mapping of the paging file ("<Global|Local>\__IPC_SHM__<name>"),
// created or opened by name and mapped whole. The handle owns the section and its view and
// releases both on destruction. One thread at a time uses a handle.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace ipc::shm {

class handle final {
 public:
  explicit handle(bool global = false) : global_(global) {}
  ~handle();
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;

  // Releases what was held, takes `global` when given, creates or opens and maps; true when a
  // view was obtained.
  bool acquire(const std::string& name, std::size_t size, std::optional<bool> global = std::nullopt);
  // The view, or null (with a notice when nothing was ever acquired).
  void* get() const;
  bool mapped() const { return view_ != nullptr; }
  // Bytes that may be read or written from the view's start (the mapped region).
  std::size_t size() const { return view_size_; }
  void release();
  bool global() const { return global_; }

 private:
  struct mapping {
    HANDLE section = nullptr;
    void* view = nullptr;
    std::size_t view_size = 0;
  };

  bool global_;
  std::unique_ptr<mapping> mapping_;
  void* view_ = nullptr;
  std::string name_;
  std::size_t view_size_ = 0;
};

// "Global" or "Local".
const char* NamespacePrefix(bool global);

}  // namespace ipc::shm
