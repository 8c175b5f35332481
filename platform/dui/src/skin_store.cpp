/*
 * Finds skin files in a zip held in memory or in a resource folder, and keeps decoded images for
 * reuse. One process-wide store, guarded by its mutex, holds the archive, the source setting, the
 * folder and the image cache. LoadFile and Image share LoadLocked, which picks the source; Image
 * also accepts absolute paths, which bypass the skin. Replacing the archive or switching the
 * source empties the cache.
 */
#include "skin_store.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "image_decoder.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace DuiLib::skin_store {
namespace {

struct SurfaceDeleter {
  // Drops only the cache's reference; a surface still held by a caller lives on.
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

struct Store {
  std::mutex mutex;
  std::map<std::string, std::string> zip_files;
  bool has_zip = false;
  Source source = Source::kAuto;
  std::wstring resource_path;
  std::map<std::wstring, std::unique_ptr<cairo_surface_t, SurfaceDeleter>, std::less<>> images;
};

Store& TheStore() {
  static Store store;
  return store;
}

// Skin names may use backslashes while lookups use slashes: images\ok.png becomes images/ok.png.
std::string ZipName(std::wstring_view name) {
  std::string key = platform::WideToUtf8(name);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return key;
}

// Skin files and images are small; a larger file is refused unread.
bool ReadHostFile(const std::filesystem::path& path, std::string& bytes) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > image_decoder::kMaxBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // A file that shrank after its size was taken yields just the bytes actually read.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

// True for C:\x, C:/x and \\server\share, but not for C: or C:x.
bool IsWindowsAbsolute(std::wstring_view name) {
  return (name.size() > 2 && name[1] == L':' && (name[2] == L'\\' || name[2] == L'/')) || name.starts_with(L"\\\\");
}

bool LoadLocked(Store& store, std::wstring_view name, std::string& bytes) {
  // With kAuto an archive, once set, wins over the folder. A file missing from the archive is not
  // looked for in the folder.
  const bool from_zip = store.source == Source::kZip || (store.source == Source::kAuto && store.has_zip);
  if (from_zip) {
    const auto it = store.zip_files.find(ZipName(name));
    if (it == store.zip_files.end()) return false;
    bytes = it->second;
    return true;
  }
  if (store.resource_path.empty()) return false;
  std::filesystem::path folder(platform::WideToUtf8(store.resource_path));
  // A Windows-style folder is mapped to its host path; any other is used as it stands.
  if (IsWindowsAbsolute(store.resource_path)) {
    auto host = platform::HostPath(store.resource_path);
    if (!host) return false;
    folder = *host;
  }
  return ReadHostFile(folder / ZipName(name), bytes);
}

}  // namespace

// Unpacks the regular files into a local map and installs it only when the whole archive was read
// and held at least one, so a failed call leaves the current skin in place.
bool SetZip(const void* data, std::size_t size) {
  if (!data || size == 0) return false;
  std::map<std::string, std::string> files;
  archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  bool ok = archive_read_open_memory(reader, data, size) == ARCHIVE_OK;
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while (ok && (status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string content;
    char buffer[16384];
    la_ssize_t got;
    while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(got));
    if (got < 0) {
      ok = false;
      break;
    }
    std::string name = archive_entry_pathname(entry);
    if (name.starts_with("./")) name.erase(0, 2);
    files[name] = std::move(content);
  }
  // Only reaching the end counts as success; a warning or error on a header also stops the loop
  // and rejects the archive.
  if (status != ARCHIVE_EOF) ok = false;
  archive_read_free(reader);
  if (!ok || files.empty()) return false;
  auto& store = TheStore();
  std::lock_guard lock(store.mutex);
  store.zip_files = std::move(files);
  store.has_zip = true;
  // Cached images, including remembered failures, belong to the previous archive.
  store.images.clear();
  return true;
}

void SetSource(Source source) {
  auto& store = TheStore();
  std::lock_guard lock(store.mutex);
  store.source = source;
  store.images.clear();
}

void SetResourcePath(std::wstring path) {
  auto& store = TheStore();
  std::lock_guard lock(store.mutex);
  store.resource_path = std::move(path);
}

std::wstring ResourcePath() {
  auto& store = TheStore();
  std::lock_guard lock(store.mutex);
  return store.resource_path;
}

bool LoadFile(std::wstring_view name, std::string& bytes) {
  auto& store = TheStore();
  std::lock_guard lock(store.mutex);
  return LoadLocked(store, name, bytes);
}

Frame FrameFromSurface(cairo_surface_t* surface) {
  // Cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(surface);
  Frame frame;
  frame.width = cairo_image_surface_get_width(surface);
  frame.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  frame.pixels.reserve(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height));
  for (int row = 0; row < frame.height; ++row) {
    // Rows are found by cairo's stride and copied without padding, so the frame holds exactly
    // width times height pixels.
    const auto* line = reinterpret_cast<const std::uint32_t*>(data + row * stride);
    frame.pixels.insert(frame.pixels.end(), line, line + frame.width);
  }
  return frame;
}

// The caller owns one reference to the result and must destroy it. The lock is held through
// reading and decoding, so two threads asking for one image do not decode it twice.
cairo_surface_t* Image(std::wstring_view name) {
  if (name.empty()) return nullptr;
  auto& store = TheStore();
  std::lock_guard lock(store.mutex);
  if (auto it = store.images.find(name); it != store.images.end()) {
    return it->second ? cairo_surface_reference(it->second.get()) : nullptr;
  }
  std::string bytes;
  bool read = false;
  const bool absolute = name.front() == L'/' || IsWindowsAbsolute(name);
  if (name.front() == L'/') {
    read = ReadHostFile(std::filesystem::path(platform::WideToUtf8(name)), bytes);
  } else if (absolute) {
    if (auto host = platform::HostPath(name)) read = ReadHostFile(*host, bytes);
  } else {
    read = LoadLocked(store, name, bytes);
  }
  cairo_surface_t* surface = read ? image_decoder::Decode(bytes) : nullptr;
  // A skin image that fails is remembered as null too, so it is not read again every frame; a
  // file outside the skin may still be on its way (a download), so it is tried again.
  if (surface || !absolute) store.images.emplace(std::wstring(name), surface);
  // The cache has taken the decoder's reference, so the caller gets a second one.
  return surface ? cairo_surface_reference(surface) : nullptr;
}

}  // namespace DuiLib::skin_store
