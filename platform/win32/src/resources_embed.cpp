/*
 * Keeps one process-wide table from resource type and id to Blob, with Register and Find sharing
 * its mutex. Registering the same pair again replaces the earlier entry, and looking up an unknown
 * pair returns a default Blob.
 */
#include "win32/resources_embed.h"

#include <map>
#include <mutex>
#include <utility>

namespace platform::resources {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::pair<std::wstring, int>, Blob> blobs;
};

Registry& Blobs() {
  static auto* registry = new Registry;  // filled by static initialisers of other files
  return *registry;
}

}  // namespace

void Register(const wchar_t* type, int id, const unsigned char* data, std::size_t size) {
  auto& registry = Blobs();
  std::lock_guard lock(registry.mutex);
  registry.blobs[{type, id}] = Blob{data, size};
}

Blob Find(const std::wstring& type, int id) {
  auto& registry = Blobs();
  std::lock_guard lock(registry.mutex);
  const auto it = registry.blobs.find({type, id});
  return it == registry.blobs.end() ? Blob{} : it->second;
}

}  // namespace platform::resources
