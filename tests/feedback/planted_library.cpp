// A library that someone else put where the installer might load one: loading it runs its code,
// which leaves "<its own path>.loaded" beside it.
#include <dlfcn.h>

#include <fstream>
#include <string>

namespace {

__attribute__((constructor)) void MarkLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&MarkLoaded), &info) != 0 && info.dli_fname)
    std::ofstream(std::string(info.dli_fname) + ".loaded") << "loaded";
}

}  // namespace
