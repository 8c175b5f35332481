#include "segment_plan.h"

#include <algorithm>

namespace teemo {

SegmentPlan::SegmentPlan(std::uint64_t total, unsigned connections) {
  const std::uint64_t count = std::max(1u, connections);
  const std::uint64_t step = std::clamp(total / (count * kPiecesPerConnection), kMinPiece, kMaxPiece);
  for (std::uint64_t begin = 0, piece = 0; begin < total || entries_.empty(); ++piece) {
    // The pieces the connections start with grow from a share of a step to a whole one, so
    // connections of one speed finish one after another in file order, and keep doing so: the
    // finished start of the file grows a piece at a time, not a wave of pieces at once.
    const std::uint64_t size = piece < count ? std::max(step * (piece + 1) / count, kMinSplitPiece) : step;
    std::uint64_t end = begin + size;
    if (end > total || total - end < kMinSplitPiece) end = total;
    order_.push_back(entries_.size());
    entries_.push_back({Segment{begin, end, 0}});
    begin = end;
    if (total == 0) break;
  }
}

SegmentPlan::SegmentPlan(std::vector<Segment> segments) {
  for (auto& segment : segments) {
    order_.push_back(entries_.size());
    entries_.push_back({segment});
  }
}

std::optional<std::size_t> SegmentPlan::Acquire() {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].busy && entries_[i].segment.Remaining() > 0) {
      entries_[i].busy = true;
      return i;
    }
  }
  // Split the busy segment with the most left; the new piece starts past whatever is being
  // written right now, half-way through what remains after it.
  std::size_t largest = entries_.size();
  std::uint64_t largest_free = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& entry = entries_[i];
    const std::uint64_t free = entry.segment.Remaining() - std::min(entry.reserved, entry.segment.Remaining());
    if (entry.busy && free > largest_free) {
      largest = i;
      largest_free = free;
    }
  }
  if (largest == entries_.size() || largest_free < 2 * kMinSplitPiece) return std::nullopt;
  const std::uint64_t end = entries_[largest].segment.end;
  const std::uint64_t split_at = end - largest_free / 2;
  entries_[largest].segment.end = split_at;
  order_.insert(std::find(order_.begin(), order_.end(), largest) + 1, entries_.size());
  entries_.push_back({Segment{split_at, end, 0}, true});
  return entries_.size() - 1;
}

void SegmentPlan::Release(std::size_t index) {
  std::lock_guard lock(mutex_);
  entries_[index].busy = false;
  entries_[index].reserved = 0;
}

std::pair<std::uint64_t, std::uint64_t> SegmentPlan::Reserve(std::size_t index, std::uint64_t wanted) {
  std::lock_guard lock(mutex_);
  auto& entry = entries_[index];
  const std::uint64_t count = std::min(wanted, entry.segment.Remaining());
  entry.reserved = count;
  return {entry.segment.Cursor(), count};
}

void SegmentPlan::Commit(std::size_t index, std::uint64_t written) {
  std::lock_guard lock(mutex_);
  auto& entry = entries_[index];
  entry.segment.done += std::min(written, entry.reserved);
  entry.reserved = 0;
}

Segment SegmentPlan::Get(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return entries_[index].segment;
}

std::uint64_t SegmentPlan::Downloaded() const {
  std::lock_guard lock(mutex_);
  std::uint64_t sum = 0;
  for (const auto& entry : entries_) sum += entry.segment.done;
  return sum;
}

std::uint64_t SegmentPlan::ContiguousDone() const {
  std::lock_guard lock(mutex_);
  std::uint64_t done = 0;
  for (const std::size_t index : order_) {
    const Segment& segment = entries_[index].segment;
    done = segment.Cursor();
    if (segment.Remaining() > 0) break;
  }
  return done;
}

bool SegmentPlan::Complete() const {
  std::lock_guard lock(mutex_);
  return std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.segment.Remaining() == 0; });
}

std::vector<Segment> SegmentPlan::Snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<Segment> segments;
  segments.reserve(entries_.size());
  for (const std::size_t index : order_) segments.push_back(entries_[index].segment);
  return segments;
}

}  // namespace teemo
