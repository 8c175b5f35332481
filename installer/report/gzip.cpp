/*
 * Compresses and expands gzip data held in memory, appending to the caller's string. Both
 * functions set up a zlib stream, let Pump drive it chunk by chunk, free the stream and then turn
 * zlib's result into their own return codes.
 */
#include "report/gzip.h"

#include <zlib.h>

#include <cstdint>
#include <new>

namespace {

constexpr int kGzipWindowBits = 31;
constexpr int kMemoryLevel = 8;
constexpr std::size_t kChunk = 16384;

constexpr int kOverCap = -100;  // not a zlib code

// Runs `step` (one deflate or inflate call) over fresh 16,384-byte output chunks appended to
// `output`, until a call leaves part of its chunk unused or reports anything but Z_OK, or the
// output grew past `cap`.
template <typename Step>
int Pump(z_stream& stream, std::string& output, Step step, std::size_t cap = SIZE_MAX) {
  const std::size_t start = output.size();
  int result = Z_OK;
  try {
    do {
      // Tested between chunks, so output can pass the cap by up to one chunk. With a cap of
      // 20,000, the second chunk may reach 32,768 bytes before this stops the loop.
      if (output.size() - start > cap) return kOverCap;
      const std::size_t used = output.size();
      output.resize(used + kChunk);
      // Taken anew each round, because the resize may have moved the buffer.
      stream.next_out = reinterpret_cast<Bytef*>(output.data() + used);
      stream.avail_out = kChunk;
      result = step();
      output.resize(used + kChunk - stream.avail_out);
    } while (result == Z_OK && stream.avail_out == 0);
  } catch (const std::bad_alloc&) {
    // Caught here so that the callers still reach deflateEnd or inflateEnd.
    result = Z_MEM_ERROR;
  }
  return result;
}

void SetInput(z_stream& stream, std::string_view input) {
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
}

}  // namespace

int GzipCompress(std::string_view input, std::string& output) {
  if (input.size() > UINT32_MAX) return -1;
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return -1;
  }
  SetInput(stream, input);
  const int result = Pump(stream, output, [&] { return deflate(&stream, Z_FINISH); });
  deflateEnd(&stream);
  return result == Z_STREAM_END ? 1 : -1;
}

int GzipDecompress(std::string_view input, std::string& output, std::size_t max_output) {
  if (input.size() > UINT32_MAX) return -1;
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return -1;
  SetInput(stream, input);
  const std::size_t start = output.size();
  const int result = Pump(stream, output, [&] { return inflate(&stream, Z_NO_FLUSH); }, max_output);
  inflateEnd(&stream);
  // The second test catches a stream that ended inside the chunk that crossed the cap.
  if (result == kOverCap || output.size() - start > max_output) {
    output.resize(start);
    return -2;
  }
  return result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR ? -1 : 0;
}
