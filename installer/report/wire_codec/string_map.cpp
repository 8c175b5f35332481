/*
 * Keeps the two arrays of a map the same length, so that one index finds both a key and its value.
 */
#include "report/wire_codec/string_map.h"

#include "report/wire_codec/wire_codec.h"

namespace WireCodec {

int StringMap::Append(std::string_view key, std::string_view value) {
  if (int status = keys_.Append(key); status != kOk) return status;
  if (int status = values_.Append(value); status != kOk) {
    // Takes back the key just added; otherwise later values would sit one index before their keys.
    keys_.PopBack();
    return status;
  }
  return kOk;
}

int StringMap::Reserve(std::size_t entries, std::size_t key_bytes, std::size_t value_bytes) {
  if (int status = keys_.Reserve(entries, key_bytes); status != kOk) return status;
  return values_.Reserve(entries, value_bytes);
}

void StringMap::Clear() {
  keys_ = ElementArray(keys_.Label());
  values_ = ElementArray(values_.Label());
}

}  // namespace WireCodec
