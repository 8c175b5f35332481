/*
 * Turns an archive entry's name into a list of components relative to the extraction folder, turns
 * down names and link targets that would lead out of it, and folds case for comparing names.
 */
#include "entry_path.h"

#include "win32/wide.h"

namespace sevenzip {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Splits at either separator, dropping empty and "." components.
std::vector<std::string_view> Components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    // The pass at i == name.size() acts as a closing separator, so the last part is taken too:
    // "a//b/" gives "a" and "b".
    if (i < name.size() && !IsSeparator(name[i])) continue;
    const std::string_view part = name.substr(start, i - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = i + 1;
  }
  return parts;
}

}  // namespace

std::string EntryPath::Text() const {
  std::string text;
  for (const auto& component : components) {
    if (!text.empty()) text += '/';
    text += component;
  }
  return text;
}

std::string EntryPath::FoldedText() const { return FoldedName(Text()); }

std::string FoldedName(std::string_view name) { return platform::WideToUtf8(platform::FoldCase(platform::Utf8ToWide(name))); }

SevenZipFailure SplitEntryPath(std::string_view name, EntryPath& path) {
  path.components.clear();
  if (name.size() > kMaxEntryName) return kSevenZipTooLong;
  // Must look at the raw name: Components drops the empty part before a leading separator, so "/x"
  // would come out as "x".
  if (!name.empty() && IsSeparator(name.front())) return kSevenZipUnsafePath;
  const auto parts = Components(name);
  if (parts.size() > kMaxDepth) return kSevenZipTooLong;
  for (const auto part : parts) {
    if (part == ".." || part.find(':') != std::string_view::npos) return kSevenZipUnsafePath;
    if (part.size() > kMaxComponent) return kSevenZipTooLong;
    // Filled as parts pass, so after a failure path may hold the first few components; use it only
    // on kSevenZipOk.
    path.components.emplace_back(part);
  }
  return kSevenZipOk;
}

bool LinkTargetStaysInside(std::string_view target) {
  if (target.empty() || IsSeparator(target.front()) || target.find(':') != std::string_view::npos) return false;
  for (const auto part : Components(target))
    if (part == "..") return false;
  return true;
}

}  // namespace sevenzip
