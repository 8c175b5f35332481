/*
 * Rebuilds x86 code from four streams and hands it out in portions of whatever size the caller
 * asks for. Read is a state machine: it copies main-stream bytes up to a candidate opcode, decodes
 * that opcode's bit with DecodeBit and, if the bit is set, gives out four operand bytes before
 * copying on. This state outlives a call, so a portion may end anywhere. Chunk buffers circle
 * between DecodeMain on its thread and NextMain under mutex_. Error strings must arrive empty,
 * since an empty one is how the end of a small stream is told from a failure.
 */
#include "bcj2_decoder.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace sevenzip {
namespace {

constexpr std::uint32_t kTop = 1u << 24;
constexpr int kModelBits = 11;
constexpr int kMoveBits = 5;

// Whether `byte` after `before` is an opcode whose operand the encoder may have taken out.
bool IsCandidate(std::uint8_t before, std::uint8_t byte) {
  // The mask 0xFE accepts E8 and E9; 0xF0 accepts 80 to 8F, which count only after 0F.
  return (byte & 0xFE) == 0xE8 || (before == 0x0F && (byte & 0xF0) == 0x80);
}

}  // namespace

Bcj2Decoder::Bcj2Decoder(int archive_fd, const PlannedFolder& folder)
    : main_(archive_fd, folder.bcj2[0]), call_(archive_fd, folder.bcj2[1]), jump_(archive_fd, folder.bcj2[2]),
      rc_(archive_fd, folder.bcj2[3]) {
  // 1024 of 2048: both bit values start out equally likely.
  probabilities_.fill(1 << (kModelBits - 1));
  // An empty main stream never enters DecodeMain's loop, so its end is noted here; otherwise
  // NextMain would wait for good.
  main_done_ = main_.Left() == 0;
  for (std::size_t i = 0; i < kChunksAhead; ++i) free_.emplace_back(kChunk);
  try {
    thread_ = std::thread([this] { DecodeMain(); });
  } catch (const std::system_error&) {
    // Without a thread the reader decodes the main stream itself (NextMain).
  }
}

Bcj2Decoder::~Bcj2Decoder() {
  {
    // Set under the lock, so that DecodeMain cannot miss it between its test and its sleep. A
    // chunk already being decoded is finished before the join returns.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Bcj2Decoder::DecodeMain() {
  while (main_.Left() > 0) {
    std::vector<std::uint8_t> chunk;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !free_.empty(); });
      if (stopping_) return;
      chunk = std::move(free_.back());
      free_.pop_back();
    }
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(main_.Left(), kChunk)));
    std::string error;
    // Runs without the lock: while this thread is joinable, NextMain leaves main_ alone.
    const bool decoded = main_.Read(chunk.data(), chunk.size(), error);
    {
      std::lock_guard lock(mutex_);
      // The chunk and main_done_ change under one lock, so NextMain cannot see the end without the
      // last chunk.
      if (decoded) {
        ready_.push_back(std::move(chunk));
        main_done_ = main_.Left() == 0;
      } else {
        main_failed_ = true;
        main_error_ = std::move(error);
      }
    }
    changed_.notify_all();
    if (!decoded) return;
  }
}

bool Bcj2Decoder::NextMain(std::string& error) {
  if (!thread_.joinable()) {  // decoded here
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(main_.Left(), kChunk));
    if (size == 0) {
      error = "damaged data: the main stream ends early";
      return false;
    }
    main_chunk_.resize(size);
    main_at_ = 0;
    return main_.Read(main_chunk_.data(), size, error);
  }
  std::unique_lock lock(mutex_);
  // The used chunk goes back to DecodeMain, which would otherwise run out of buffers after three
  // chunks.
  if (main_chunk_.capacity() > 0) free_.push_back(std::move(main_chunk_));
  main_chunk_ = {};
  changed_.notify_all();
  changed_.wait(lock, [this] { return main_failed_ || main_done_ || !ready_.empty(); });
  // Chunks decoded before a failure are still handed out; the error shows only once they are used
  // up.
  if (ready_.empty()) {
    error = main_failed_ ? main_error_ : "damaged data: the main stream ends early";
    return false;
  }
  main_chunk_ = std::move(ready_.front());
  ready_.pop_front();
  main_at_ = 0;
  return true;
}

// Moves the unread rest to the front and refills behind it, so pointers into data do not survive a
// call. At the stream's end it returns false and leaves error as it was.
bool Bcj2Decoder::Buffered::Need(std::size_t count, std::string& error) {
  if (data.size() - at >= count) return true;
  const std::size_t kept = data.size() - at;
  if (kept > 0) std::memmove(data.data(), data.data() + at, kept);
  const auto more = static_cast<std::size_t>(std::min<std::uint64_t>(reader.Left(), kSmallBuffer - kept));
  data.resize(kept + more);
  at = 0;
  if (more > 0 && !reader.Read(data.data() + kept, more, error)) return false;
  return data.size() >= count;
}

// Splits range_ by the probability of a 0 bit, in 2048ths, then moves that probability 1/32 of the
// way towards the bit seen: from 1024, a 0 gives 1056 and a 1 gives 992.
bool Bcj2Decoder::DecodeBit(std::uint16_t& probability, std::string& error, bool& bit) {
  const std::uint32_t bound = (range_ >> kModelBits) * probability;
  if (code_ < bound) {
    range_ = bound;
    probability = static_cast<std::uint16_t>(probability + (((1u << kModelBits) - probability) >> kMoveBits));
    bit = false;
  } else {
    range_ -= bound;
    code_ -= bound;
    probability = static_cast<std::uint16_t>(probability - (probability >> kMoveBits));
    bit = true;
  }
  // Probabilities stay within 31 to 2017, so either part of a range of at least 2^24 keeps more
  // than 16 bits, and one byte is enough to restore it.
  if (range_ < kTop) {
    range_ <<= 8;
    // Past its end the stream reads as zeros: only damaged data gets there, and the CRC tells.
    if (rc_.Need(1, error)) code_ = code_ << 8 | rc_.data[rc_.at++];
    else if (!error.empty()) return false;
    else code_ <<= 8;
  }
  return true;
}

bool Bcj2Decoder::Read(std::uint8_t* out, std::size_t size, std::string& error) {
  if (!rc_started_) {
    if (!rc_.Need(5, error)) {
      if (error.empty()) error = "damaged data: the range coder stream is too short";
      return false;
    }
    for (int i = 0; i < 5; ++i) code_ = code_ << 8 | rc_.data[rc_.at++];
    rc_started_ = true;
  }
  while (size > 0) {
    if (operand_left_ > 0) {
      const std::size_t n = std::min(size, operand_left_);
      std::memcpy(out, operand_ + (4 - operand_left_), n);
      out += n;
      size -= n;
      operand_left_ -= n;
      position_ += static_cast<std::uint32_t>(n);
      continue;
    }
    if (bit_pending_) {
      bit_pending_ = false;
      // For E8 the odds depend on the byte before the opcode, which previous_ still holds here; E9
      // has one slot and the conditional jumps share another.
      std::uint16_t& probability = opcode_ == 0xE8   ? probabilities_[previous_]
                                   : opcode_ == 0xE9 ? probabilities_[256]
                                                     : probabilities_[257];
      bool taken = false;
      if (!DecodeBit(probability, error, taken)) return false;
      if (!taken) {
        previous_ = opcode_;
        continue;
      }
      Buffered& operands = opcode_ == 0xE8 ? call_ : jump_;
      if (!operands.Need(4, error)) {
        if (error.empty()) error = "damaged data: an operand stream ends early";
        return false;
      }
      const std::uint8_t* bytes = operands.data.data() + operands.at;
      operands.at += 4;
      const std::uint32_t address = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                                    static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
      // The distance counts from the end of the operand. With the operand at 0x1001, address
      // 0x1234 gives 0x1234 - 0x1005 = 0x22F, stored as 2F 02 00 00.
      const std::uint32_t relative = address - (position_ + 4);
      for (int i = 0; i < 4; ++i) operand_[i] = static_cast<std::uint8_t>(relative >> (8 * i));
      operand_left_ = 4;
      previous_ = operand_[3];
      continue;
    }
    if (main_at_ == main_chunk_.size() && !NextMain(error)) return false;
    // Copy up to and including the next candidate opcode.
    const std::uint8_t* from = main_chunk_.data() + main_at_;
    const std::size_t n = std::min(size, main_chunk_.size() - main_at_);
    std::uint8_t before = previous_;
    std::size_t i = 0;
    for (; i < n; ++i) {
      const std::uint8_t byte = from[i];
      if (IsCandidate(before, byte)) {
        ++i;
        opcode_ = byte;
        // The bit is decoded only when more output is asked for, so the opcode itself may be the
        // last byte of a portion.
        bit_pending_ = true;
        break;
      }
      before = byte;
    }
    std::memcpy(out, from, i);
    previous_ = before;
    main_at_ += i;
    out += i;
    size -= i;
    position_ += static_cast<std::uint32_t>(i);
  }
  return true;
}

}  // namespace sevenzip
