/*
 * Converts a download's resume record to and from JSON and stores it durably. Parse accepts a
 * record only if its segments cover the file exactly, so a resumed transfer can neither skip nor
 * repeat a range. Save refuses records stamped with a boot id, while Parse accepts such a stamp
 * only from the running boot; Load and Save thus handle the durable form, and ToText and Parse
 * serve both forms.
 */
#include "resume_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sync_folder.h"
#include "win32/bounded_json.h"

namespace teemo {
namespace {

bool WriteAll(int fd, const std::string& data) {
  std::size_t offset = 0;
  // write may take only part of the data, so the rest is offered again from the new offset.
  while (offset < data.size()) {
    const ssize_t n = ::write(fd, data.data() + offset, data.size() - offset);
    if (n < 0) return false;
    offset += static_cast<std::size_t>(n);
  }
  return true;
}

// Expects segments sorted by begin, with end exclusive. For a total of 100, [0,40) and [40,100)
// pass; [0,40) and [50,100) fail at the gap, and an overlap fails the same way. done may not
// exceed the segment's length, and an empty list fails even for total 0.
bool CoversWholeFile(const std::vector<Segment>& segments, std::uint64_t total) {
  std::uint64_t expected = 0;
  for (const auto& s : segments) {
    if (s.begin != expected || s.end < s.begin || s.done > s.end - s.begin) return false;
    expected = s.end;
  }
  return expected == total && !segments.empty();
}

}  // namespace

const std::string& ResumeState::ThisBoot() {
  // Read once per process, as the id cannot change while it runs. It is empty if the file cannot
  // be read.
  static const std::string id = [] {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string line;
    std::getline(in, line);
    return line;
  }();
  return id;
}

std::optional<ResumeState> ResumeState::Load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

std::optional<ResumeState> ResumeState::Parse(const std::string& text) {
  try {
    const auto json = platform::bounded_json::Parse(text);
    ResumeState state;
    state.url = json.at("url").get<std::string>();
    state.total = json.at("total").get<std::uint64_t>();
    state.etag = json.at("etag").get<std::string>();
    state.last_modified = json.at("last_modified").get<std::string>();
    for (const auto& item : json.at("segments")) {
      state.segments.push_back({item.at(0).get<std::uint64_t>(), item.at(1).get<std::uint64_t>(),
                                item.at(2).get<std::uint64_t>()});
    }
    if (json.contains("boot_id")) {
      state.boot_id = json.at("boot_id").get<std::string>();
      // A stamp from another boot rejects the whole record, because its counts may include data
      // lost from the page cache.
      if (state.boot_id.empty() || state.boot_id != ThisBoot()) return std::nullopt;
    }
    // The coverage check walks the segments in file order, which the stored order need not follow.
    std::sort(state.segments.begin(), state.segments.end(),
              [](const Segment& a, const Segment& b) { return a.begin < b.begin; });
    if (!CoversWholeFile(state.segments, state.total)) return std::nullopt;
    return state;
  } catch (const nlohmann::json::exception&) {
    // Broken JSON, a missing key or a wrong type means there is no usable state, not an error for
    // the caller.
    return std::nullopt;
  }
}

std::string ResumeState::ToText() const {
  nlohmann::json segment_list = nlohmann::json::array();
  for (const auto& s : segments) segment_list.push_back({s.begin, s.end, s.done});
  nlohmann::json json = {{"url", url}, {"total", total}, {"etag", etag},
                         {"last_modified", last_modified}, {"segments", segment_list}};
  if (!boot_id.empty()) json["boot_id"] = boot_id;
  return json.dump();
}

bool ResumeState::Save(const std::filesystem::path& path) const {
  if (!boot_id.empty()) return false;  // only bytes on disk go into a durable state
  const std::string text = ToText();
  // The temporary file is in the same folder, so the rename stays within one file system and
  // replaces the old state in one step.
  const std::filesystem::path temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file, with the old state gone.
  const bool written = WriteAll(fd, text) && ::fdatasync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(path.parent_path());
  return true;
}

std::uint64_t ResumeState::Done() const {
  std::uint64_t done = 0;
  for (const auto& segment : segments) done += segment.done;
  return done;
}

bool ResumeState::SameRemote(std::uint64_t other_total, const std::string& other_etag,
                             const std::string& other_last_modified) const {
  if (other_total != total) return false;
  // When both sides have an ETag it decides alone, and Last-Modified is not looked at.
  if (!etag.empty() && !other_etag.empty()) return etag == other_etag;
  // An ETag on one side only counts as a change. With none on either side Last-Modified decides,
  // and two empty values match, leaving the size as the only check.
  if (etag.empty() != other_etag.empty()) return false;
  return last_modified == other_last_modified;
}

}  // namespace teemo
