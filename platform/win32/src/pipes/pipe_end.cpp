// Pipe reads, writes and peeks over the host pipe, with the Windows errors.
#include "pipe_end.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace platform::pipes {
namespace {

// Keeps SIGPIPE from ending the process while this thread writes; a SIGPIPE raised by the write
// is taken back so the broken pipe shows only as the error.
class PipeSignalBlock final {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already pending is not this write's and must still be there afterwards.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalBlock() {
    if (raised_ && !was_pending_) {
      const timespec no_wait{};
      // Takes the signal without waiting; when none is pending the call fails with EAGAIN and the
      // loop ends. This has to come before the old mask returns, which would let the signal be
      // delivered.
      while (sigtimedwait(&pipe_signal_, nullptr, &no_wait) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

  void NoteRaised() { raised_ = true; }

 private:
  sigset_t pipe_signal_;
  sigset_t previous_;
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

PipeEnd::~PipeEnd() { ::close(fd_); }

// Serves bytes that Peek has taken off the host pipe before newer ones, which keeps their order.
// With none held it waits for data; end of file means the writers are gone and becomes
// ERROR_BROKEN_PIPE.
BOOL PipeEnd::Read(void* buffer, DWORD size, DWORD& done) {
  done = 0;
  if (!read_end_) return Fail(ERROR_ACCESS_DENIED);
  if (size == 0) return SetLastError(ERROR_SUCCESS), TRUE;
  {
    std::lock_guard lock(mutex_);
    if (!lookahead_.empty()) {
      // Peeked bytes first, then whatever else is ready, without waiting for more.
      done = static_cast<DWORD>(std::min<std::size_t>(size, lookahead_.size()));
      std::memcpy(buffer, lookahead_.data(), done);
      lookahead_.erase(0, done);
      int ready = 0;
      // Reads no more than FIONREAD counted. A failure here is ignored, because the peeked bytes
      // already make the call a success.
      if (done < size && ioctl(fd_, FIONREAD, &ready) == 0 && ready > 0) {
        const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done,
                                 std::min<std::size_t>(size - done, static_cast<std::size_t>(ready)));
        if (n > 0) done += static_cast<DWORD>(n);
      }
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
  }
  ssize_t n = 0;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return SetLastErrorFromErrno(), FALSE;
  if (n == 0) return Fail(ERROR_BROKEN_PIPE);
  done = static_cast<DWORD>(n);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Loops until the whole buffer is written, as one host write may take only part of it. On failure
// `done` tells how many bytes went out before.
BOOL PipeEnd::Write(const void* buffer, DWORD size, DWORD& done) {
  done = 0;
  if (read_end_) return Fail(ERROR_ACCESS_DENIED);
  PipeSignalBlock signal_block;
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < size) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      signal_block.NoteRaised();
      return Fail(ERROR_BROKEN_PIPE);
    }
    if (n < 0) return SetLastErrorFromErrno(), FALSE;
    done += static_cast<DWORD>(n);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// A host pipe cannot be peeked, so the bytes are read into lookahead_ and kept for Read. With 3
// bytes held, 10 ready and size 8, it reads 5 more, copies 8 and reports 13 available.
BOOL PipeEnd::Peek(void* buffer, DWORD size, DWORD& copied, DWORD& available) {
  copied = 0;
  available = 0;
  if (!read_end_) return Fail(ERROR_ACCESS_DENIED);
  std::lock_guard lock(mutex_);
  int ready = 0;
  if (ioctl(fd_, FIONREAD, &ready) != 0) return SetLastErrorFromErrno(), FALSE;
  // A closed writer is an error only once nothing is left to read; until then the remaining bytes
  // are still reported.
  if (ready == 0 && lookahead_.empty()) {
    pollfd state{fd_, POLLIN, 0};
    if (poll(&state, 1, 0) > 0 && (state.revents & POLLHUP)) return Fail(ERROR_BROKEN_PIPE);
  }
  if (buffer && size > lookahead_.size() && ready > 0) {
    // FIONREAD counted these bytes, so the read returns at once.
    const std::size_t wanted = std::min<std::size_t>(size - lookahead_.size(), static_cast<std::size_t>(ready));
    std::string chunk(wanted, '\0');
    const ssize_t n = ::read(fd_, chunk.data(), wanted);
    if (n > 0) {
      lookahead_.append(chunk.data(), static_cast<std::size_t>(n));
      // The bytes moved to lookahead_ are taken off `ready`, or the sum below would count them
      // twice.
      ready -= static_cast<int>(n);
    }
  }
  available = static_cast<DWORD>(lookahead_.size() + static_cast<std::size_t>(ready));
  if (buffer) {
    copied = static_cast<DWORD>(std::min<std::size_t>(size, lookahead_.size()));
    std::memcpy(buffer, lookahead_.data(), copied);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace platform::pipes
