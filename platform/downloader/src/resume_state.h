// What is on disk of a partial download: the URL, the remote size and validators, and per
// segment the bytes written before the state was.
//
// Two kinds: a durable state counts only bytes flushed before it was written, and is replaced
// atomically and durably (temp file, fsync, rename, fsync of the folder), so a crash leaves
// either the old or the new state, never a torn one. A live state (LiveStateFile) counts bytes
// that may still be only in the page cache, which a killed process leaves intact but a crash of
// the machine does not, so it carries the boot it was written in and holds only within that
// boot.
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
  std::string boot_id;  // a live state's boot; empty in a durable state

  // The running boot's id; empty when it cannot be told (no live state is written then).
  static const std::string& ThisBoot();

  // Empty when the file is missing, unreadable, does not describe a consistent cover of
  // [0, total), or is a live state of another boot.
  static std::optional<ResumeState> Load(const std::filesystem::path& path);
  static std::optional<ResumeState> Parse(const std::string& text);
  std::string ToText() const;
  // A durable state (no boot): flushed and replaced atomically.
  bool Save(const std::filesystem::path& path) const;

  std::uint64_t Done() const;

  // Same remote file: same size, and the validators agree wherever both sides have one.
  bool SameRemote(std::uint64_t other_total, const std::string& other_etag,
                  const std::string& other_last_modified) const;
};

}  // namespace teemo
