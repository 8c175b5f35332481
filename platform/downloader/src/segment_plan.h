// Which byte ranges of a download are done, being fetched or still open. The file is laid out in
// pieces that connection workers take in file order, the first ones graded in size, so the
// finished start of the file grows steadily behind them (what is read back in order, e.g. to
// hash the file as it lands, waits little). A worker that finds nothing open splits the largest
// remaining segment, so every connection stays busy to the end.
//
// A segment's `done` counts bytes written (pwrite returned) from its start; the writer first
// reserves the bytes it is about to write, so a split never hands out a range that is being
// written. Thread-safe: one mutex guards everything.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace teemo {

struct Segment {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;   // exclusive
  std::uint64_t done = 0;  // bytes written from begin

  std::uint64_t Cursor() const { return begin + done; }
  std::uint64_t Remaining() const { return end - begin - done; }
};

class SegmentPlan final {
 public:
  // A segment is split only when at least twice this much of it remains.
  static constexpr std::uint64_t kMinSplitPiece = 512 * 1024;
  // Pieces are a few per connection, within these bounds: small enough that the finished start
  // of the file follows the connections closely, large enough that a new request per piece
  // costs little.
  static constexpr std::uint64_t kMinPiece = 2 * 1024 * 1024;
  static constexpr std::uint64_t kMaxPiece = 16 * 1024 * 1024;
  static constexpr std::uint64_t kPiecesPerConnection = 8;

  // Pieces over `total` bytes for `connections` workers.
  SegmentPlan(std::uint64_t total, unsigned connections);
  // Segments restored from a resume state (already checked to cover the file, in file order).
  explicit SegmentPlan(std::vector<Segment> segments);
  SegmentPlan(const SegmentPlan&) = delete;
  SegmentPlan& operator=(const SegmentPlan&) = delete;

  // An open segment for a worker, or a new one split off the largest busy segment; none when
  // all remaining work is taken and too small to split.
  std::optional<std::size_t> Acquire();
  void Release(std::size_t index);

  // Reserves up to `wanted` bytes at the segment's cursor; returns the cursor and the count
  // (0 when the segment has reached its, possibly moved, end).
  std::pair<std::uint64_t, std::uint64_t> Reserve(std::size_t index, std::uint64_t wanted);
  // Marks the reserved bytes written (`written` may be fewer after a failed write).
  void Commit(std::size_t index, std::uint64_t written);
  Segment Get(std::size_t index) const;

  std::uint64_t Downloaded() const;
  // Bytes done from the first byte of the file without a gap.
  std::uint64_t ContiguousDone() const;
  bool Complete() const;
  // The segments in file order.
  std::vector<Segment> Snapshot() const;

 private:
  struct Entry {
    Segment segment;
    bool busy = false;
    std::uint64_t reserved = 0;  // bytes past the cursor being written right now
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;     // indices stay valid: workers hold them
  std::vector<std::size_t> order_;  // indices of entries_ by the segments' place in the file
};

}  // namespace teemo
