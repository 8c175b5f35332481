// The decoding side of BCJ (x86), the executable filter 7z archives put over LZMA or LZMA2 for
// programs: the encoder turned the relative operand of each CALL (E8) and JMP (E9) it took for
// one into an absolute address, and decoding turns it back. Its state is a few bits and a
// position, so one ordered pass over a folder's output can run on blocks decoded apart; and past
// four bytes without an E8 or E9 the state is the same whatever came before, so each block can
// be filtered from there on its own, leaving the ordered pass only the few bytes before that
// point and the instructions that straddle two blocks. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sevenzip {

class X86Filter final {
 public:
  // Decodes the instructions that start in data[0, end), reading and rewriting up to four bytes
  // past `end` (the caller provides them); `position` is data[0]'s offset in the folder. Returns
  // where the next instruction may start, relative to data: `end` or up to four bytes beyond.
  std::size_t Decode(std::uint8_t* data, std::size_t end, std::uint32_t position);

  // The first offset of data[0, size) that follows four bytes without an E8 or E9: a fresh
  // filter started there decodes the rest as one that passed over everything before would.
  // Zero when there is none before `size`.
  static std::size_t ResyncPoint(const std::uint8_t* data, std::size_t size);

 private:
  std::uint32_t mask_ = 0;  // of the E8 and E9 bytes just before the next call's data
};

}  // namespace sevenzip
