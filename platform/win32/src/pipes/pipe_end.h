// One end of an anonymous pipe: the object behind a CreatePipe handle. Owns the host pipe
// descriptor and closes it on destruction, which is what lets the other end see the pipe broken.
// Bytes copied out by a peek are kept here and handed out first by the next read. Any thread may
// call; a read waits for data outside the lock, so peeking while another thread reads the same end
// may hand bytes out of order (as on Windows, one reader per end is expected).
#pragma once

#include <mutex>
#include <string>

#include "win32/base.h"

namespace platform::pipes {

class PipeEnd final : public StreamObject {
 public:
  PipeEnd(int fd, bool read_end) : fd_(fd), read_end_(read_end) {}
  ~PipeEnd() override;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;

  int HostDescriptor() const override { return fd_; }
  BOOL Read(void* buffer, DWORD size, DWORD& done) override;
  BOOL Write(const void* buffer, DWORD size, DWORD& done) override;
  // Never waits: `available` is every byte ready, `copied` the ones placed in `buffer`.
  BOOL Peek(void* buffer, DWORD size, DWORD& copied, DWORD& available);

 private:
  int fd_;
  bool read_end_;
  std::mutex mutex_;
  std::string lookahead_;
};

}  // namespace platform::pipes
