// The process-wide skin: the files of the skin zip (read with libarchive when it is handed
// over), the resource folder, and the decoded images (cairo surfaces, decoded once and kept for
// the life of the process). Thread-safe.
#pragma once

#include <cairo.h>

#include <string>
#include <string_view>

#include "dui/paint_manager.h"

namespace DuiLib::skin_store {

enum class Source { kAuto, kFolder, kZip };
// kAuto: the zip when one was handed over, else the folder.
void SetSource(Source source);
// Replaces the zip's files; false (and nothing changes) when the bytes are not a readable zip.
bool SetZip(const void* data, std::size_t size);
void SetResourcePath(std::wstring path);
std::wstring ResourcePath();
bool LoadFile(std::wstring_view name, std::string& bytes);
// A skin name ("img/x.png") or an absolute path (host or Windows), PNG or JPEG. Null when
// unreadable or not decodable. The
// caller holds a reference (cairo_surface_destroy), so a new skin can replace the cache meanwhile.
cairo_surface_t* Image(std::wstring_view name);
// The pixels of an ARGB32 image surface.
Frame FrameFromSurface(cairo_surface_t* surface);

}  // namespace DuiLib::skin_store
