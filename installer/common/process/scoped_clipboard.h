// The clipboard guard and its exception. ScopedClipboard opens the clipboard when built and,
// when destroyed, closes it if it was opened and frees the global memory block it still holds.
// A block that SetClipboardData accepted belongs to the clipboard: call Disown right after, and
// nobody frees it. ClipboardException carries a message and the Win32 error that caused it; the
// code that puts text on the clipboard throws and catches it itself. One thread uses a guard.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <string>

namespace base::clipboard {

class ClipboardException : public std::exception {
 public:
  ClipboardException(std::string message, std::int32_t code) : message_(std::move(message)), code_(code) {}
  const char* what() const noexcept override { return message_.c_str(); }
  std::int32_t code() const noexcept { return code_; }

 private:
  std::string message_;
  std::int32_t code_;
};

}  // namespace base::clipboard

class ScopedClipboard final {
 public:
  // Opens the clipboard for `owner` (null: this task).
  explicit ScopedClipboard(HWND owner = nullptr);
  ~ScopedClipboard();
  ScopedClipboard(const ScopedClipboard&) = delete;
  ScopedClipboard& operator=(const ScopedClipboard&) = delete;

  bool IsOpen() const { return opened_ != 0; }
  // Takes a block to free at the end unless it is handed over; frees one held before.
  void Adopt(HGLOBAL memory);
  HGLOBAL Memory() const { return memory_; }
  // Forgets the block once the clipboard owns it.
  void Disown() { memory_ = nullptr; }

 private:
  std::int32_t opened_;
  HGLOBAL memory_ = nullptr;
};
