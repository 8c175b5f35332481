// One received message: either heap bytes it owns, or bytes in a shared chunk that it gives
// back to the chunk pool when destroyed. Move-only; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace ipc {

class recv_buffer final {
 public:
  recv_buffer() = default;
  explicit recv_buffer(std::vector<std::uint8_t> owned) : owned_(std::move(owned)), data_(owned_.data()), size_(owned_.size()) {}
  recv_buffer(const std::uint8_t* shared, std::size_t size, std::function<void()> release)
      : data_(shared), size_(size), release_(std::move(release)) {}
  ~recv_buffer() { reset(); }
  recv_buffer(recv_buffer&& other) noexcept { *this = std::move(other); }
  recv_buffer& operator=(recv_buffer&& other) noexcept {
    if (this != &other) {
      reset();
      owned_ = std::move(other.owned_);
      data_ = owned_.empty() ? other.data_ : owned_.data();
      size_ = other.size_;
      release_ = std::move(other.release_);
      other.data_ = nullptr;
      other.size_ = 0;
      other.release_ = nullptr;
    }
    return *this;
  }
  recv_buffer(const recv_buffer&) = delete;
  recv_buffer& operator=(const recv_buffer&) = delete;

  bool empty() const { return data_ == nullptr || size_ == 0; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // The message as text: its bytes up to the first NUL, or all of them when there is none.
  std::string_view text() const {
    const auto* bytes = reinterpret_cast<const char*>(data_);
    const auto* end = size_ ? static_cast<const char*>(std::memchr(bytes, '\0', size_)) : nullptr;
    return {bytes, end ? static_cast<std::size_t>(end - bytes) : size_};
  }

 private:
  void reset() {
    if (release_) std::exchange(release_, nullptr)();
    owned_.clear();
    data_ = nullptr;
    size_ = 0;
  }

  std::vector<std::uint8_t> owned_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::function<void()> release_;
};

}  // namespace ipc
