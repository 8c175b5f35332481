/*
 * Reads a process's executable link and raw /proc files, and picks NUL-separated blocks apart. The
 * splitter and the variable lookup return views, so the block passed in must outlive their
 * results.
 */
#include "host_process.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace platform::host {

std::filesystem::path ImagePath(pid_t pid) {
  std::error_code ec;
  std::string text = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  if (ec) return {};
  // A link reading "/opt/app (deleted)" becomes "/opt/app".
  if (constexpr std::string_view kDeleted = " (deleted)"; text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

std::string ReadProcFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  // Read to end of file, because /proc files report a size of zero.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string_view> SplitNulSeparated(std::string_view block) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  while (start < block.size()) {
    // The last entry may lack its NUL; find then gives npos and min cuts it at the block's end.
    // "a\0\0b" yields "a", "" and "b", while a trailing NUL adds no empty entry.
    const std::size_t end = std::min(block.find('\0', start), block.size());
    entries.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

bool IsVariable(std::string_view entry, std::string_view name) {
  // The size test comes first so that the index stays in range; "PATHEXT=x" is not PATH because a
  // letter follows the name.
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

std::optional<std::string_view> VariableValue(std::string_view block, std::string_view name) {
  for (const std::string_view entry : SplitNulSeparated(block))
    if (IsVariable(entry, name)) return entry.substr(name.size() + 1);
  return std::nullopt;
}

}  // namespace platform::host
