// The checked form of an archive entry's name: its folder components and final name, relative
// to the extraction folder. Archives made on Windows separate with "\", so both separators
// count. A name is refused when it is absolute ("/x", "\x", "C:x"), climbs ("..") or names a
// stream (":"), and when it is longer or deeper than the bounds below. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sevenzip/engine_api.h"

namespace sevenzip {

inline constexpr std::size_t kMaxEntryName = 4096;   // bytes of the whole name
inline constexpr std::size_t kMaxComponent = 255;    // bytes of one component
inline constexpr std::size_t kMaxDepth = 128;        // components

struct EntryPath {
  std::vector<std::string> components;  // never empty after a successful Split
  std::string Text() const;             // the components joined with "/"
  std::string FoldedText() const;       // Text() as Windows compares it: FoldedName of each
};

// A UTF-8 name as Windows compares names, without regard to case: the stand-in's own folding,
// so that the names the library writes meet its file calls' rule.
std::string FoldedName(std::string_view name);

// kSevenZipOk, kSevenZipUnsafePath or kSevenZipTooLong. A name with no component left (".", "")
// is kSevenZipOk with no components: the folder itself.
SevenZipFailure SplitEntryPath(std::string_view name, EntryPath& path);

// Whether a link stored at `link` with the text `target` stays inside the folder: the target
// must be relative and must not climb at all, so that no chain of links can leave the folder.
bool LinkTargetStaysInside(std::string_view target);

}  // namespace sevenzip
