// The bytes of the back end's generated files: a deterministic, non-repeating pattern made from
// a seed, so that a file of any size needs no disk and any range of it can be produced (and
// checked) on its own. Stateless functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace backend {

// Writes bytes [offset, offset + size) of the file made from `seed` into `out`.
void FillGeneratedContent(std::uint32_t seed, std::uint64_t offset, char* out, std::size_t size);

// MD5 (lower-case hex) of the whole file of `size` bytes made from `seed`.
std::string GeneratedContentMd5(std::uint32_t seed, std::uint64_t size);

// MD5 (lower-case hex) of a file on disk, to compare a download with the above; "missing" when
// the file cannot be read.
std::string FileMd5(const std::filesystem::path& path);

}  // namespace backend
