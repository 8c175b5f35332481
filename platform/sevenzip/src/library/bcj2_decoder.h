// BCJ2, the executable filter 7z archives put over LZMA for programs, decoded: the main stream
// holds the code with the operands of CALL (E8), JMP (E9) and conditional jumps (0F 8x) taken
// out; the call and jump streams hold those operands as absolute big-endian addresses; a range
// coder stream says, per candidate opcode, whether its operand was taken out. The main stream,
// the bulk of the work, is decoded ahead on a thread of its own (joined before the decoder
// goes); the others, small, as they are needed. One thread calls Read.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "folder_decoder.h"

namespace sevenzip {

class Bcj2Decoder final : public FolderDecoder {
  static constexpr std::size_t kSmallBuffer = 64 << 10;

 public:
  static constexpr std::size_t kChunk = 1 << 20;
  static constexpr std::size_t kChunksAhead = 3;
  static constexpr std::uint64_t kBufferMemory = (kChunksAhead + 1) * kChunk + 3 * kSmallBuffer;

  Bcj2Decoder(int archive_fd, const PlannedFolder& folder);
  ~Bcj2Decoder() override;
  Bcj2Decoder(const Bcj2Decoder&) = delete;
  Bcj2Decoder& operator=(const Bcj2Decoder&) = delete;

  bool Read(std::uint8_t* out, std::size_t size, std::string& error) override;

 private:
  // A small stream read through a buffer.
  struct Buffered {
    explicit Buffered(int fd, const PlannedSource& source) : reader(fd, source) {}
    SourceReader reader;
    std::vector<std::uint8_t> data;
    std::size_t at = 0;
    // Makes `count` bytes available at `at` (false at the end, or with `error` on failure).
    bool Need(std::size_t count, std::string& error);
  };

  void DecodeMain();                 // the main stream's thread
  bool NextMain(std::string& error);  // the next chunk of the main stream into main_view_
  bool DecodeBit(std::uint16_t& probability, std::string& error, bool& bit);

  // The main stream decoded ahead: chunks ready in order, and free buffers.
  SourceReader main_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> ready_;
  std::vector<std::vector<std::uint8_t>> free_;
  std::string main_error_;
  bool main_failed_ = false;
  bool main_done_ = false;  // every chunk of the main stream is decoded
  bool stopping_ = false;
  std::vector<std::uint8_t> main_chunk_;  // the reader's chunk
  std::size_t main_at_ = 0;

  Buffered call_, jump_, rc_;
  std::uint32_t range_ = 0xFFFFFFFF, code_ = 0;
  bool rc_started_ = false;
  std::array<std::uint16_t, 258> probabilities_;
  std::uint8_t previous_ = 0;     // the byte before the next one
  std::uint8_t opcode_ = 0;       // a candidate whose bit is still to decode
  bool bit_pending_ = false;
  std::uint8_t operand_[4] = {};  // a restored operand not yet given out
  std::size_t operand_left_ = 0;
  std::uint32_t position_ = 0;    // of the next output byte in the folder

  std::thread thread_;  // last: joined before the rest goes
};

}  // namespace sevenzip
