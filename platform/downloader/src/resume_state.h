// The small file beside a partial download that says how much of it is known to be on disk:
// the URL, the remote size and validators, and per segment the bytes flushed before the state
// was written. It is replaced atomically (temp file, fsync, rename, fsync of the folder), so a
// crash leaves either the old or the new state, never a torn one.
// Plain value type; Load/Save touch only the given paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "segment_plan.h"

namespace teemo {

struct ResumeState {
  std::string url;
  std::uint64_t total = 0;
  std::string etag;
  std::string last_modified;
  std::vector<Segment> segments;

  // Empty when the file is missing, unreadable or does not describe a consistent cover of
  // [0, total).
  static std::optional<ResumeState> Load(const std::filesystem::path& path);
  bool Save(const std::filesystem::path& path) const;

  // Same remote file: same size, and the validators agree wherever both sides have one.
  bool SameRemote(std::uint64_t other_total, const std::string& other_etag,
                  const std::string& other_last_modified) const;
};

}  // namespace teemo
