/*
 * Keeps an append-only journal in the system root, one JSON object per line. Record stamps an
 * entry and appends it; Read scans the file from the top and returns the matching entries in file
 * order.
 */
#include "win32/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "win32/bounded_json.h"
#include "win32/clock.h"
#include "win32/system_root.h"

namespace platform::journal {

void Record(std::string_view kind, const nlohmann::json& details) {
  // A bare value such as 5 becomes {"value": 5}, so the fields below have an object to go into.
  nlohmann::json entry = details.is_object() ? details : nlohmann::json{{"value", details}};
  // Set after the copy, so these three replace fields of the same name in `details`.
  entry["kind"] = kind;
  entry["pid"] = static_cast<int>(getpid());
  entry["time_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(clock::WallNow().time_since_epoch()).count();
  const std::string line = entry.dump() + "\n";
  const auto file = SystemRoot::Get().Path() / "journal.jsonl";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write of a whole line with O_APPEND: lines of several processes never interleave.
  [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
  close(fd);
}

std::vector<nlohmann::json> Read(std::string_view kind) {
  std::vector<nlohmann::json> entries;
  std::ifstream in(SystemRoot::Get().Path() / "journal.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto entry = bounded_json::TryParse(line);
    if (!entry.is_object()) continue;
    // An empty `kind` selects every entry.
    if (kind.empty() || entry.value("kind", "") == kind) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace platform::journal
