// The collector's own reading of the analytics wire format, written from the byte tables and
// independent of the installer's codec, so that tests check one against the other. Parses a
// field sequence into a tree of elements; bounds-checked with a depth limit. Stateless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace collector {

struct Element {
  std::uint8_t type = 0;
  std::uint8_t tag = 0;
  std::int64_t integer = 0;     // types 0-3 and 12
  std::string bytes;            // texts (6, 7) and byte blocks (13)
  std::vector<Element> items;   // map: key, value, key, value...; list: items; struct: fields
  std::size_t offset = 0;       // where the head starts in the parsed input
  std::size_t end = 0;          // one past the element's last byte
};

// Parses `data` as a sequence of elements up to its end. False with `error` set on bad input.
bool ParseFields(std::string_view data, std::vector<Element>& fields, std::string& error);

// The field with `tag`, or null.
const Element* FindField(const std::vector<Element>& fields, std::uint8_t tag);

}  // namespace collector
