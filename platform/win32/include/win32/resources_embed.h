// Resources embedded in an executable at build time (CMake: corvane_embed_resource). Each
// embedded blob registers itself by (type, id) before main; FindResourceW and friends look
// them up here.
#pragma once

#include <cstddef>
#include <string>

namespace platform::resources {

struct Blob {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// Called by the generated registration code.
void Register(const wchar_t* type, int id, const unsigned char* data, std::size_t size);

// The blob for (type, id); a null data pointer when there is none.
Blob Find(const std::wstring& type, int id);

}  // namespace platform::resources
