/*
 * Parses a byte string of tagged elements into a tree in one forward pass. Each element is a head
 * with type and tag, then a payload whose form depends on the type; maps, lists and structs
 * recurse through Element with a growing depth. All reads move the shared position pos_, and the
 * first failure writes the error text and unwinds as false through every level. FindField then
 * looks up a tag in one level of the result.
 */
#include "collector/wire_reader.h"

namespace collector {
namespace {

constexpr int kMaxDepth = 32;

class Parser {
 public:
  Parser(std::string_view data, std::string& error) : data_(data), error_(error) {}

  bool AtEnd() const { return pos_ == data_.size(); }

  bool Element(collector::Element& element, int depth) {
    // Bounds the recursion, so deeply nested input cannot exhaust the stack. Top-level elements
    // have depth 0, and depth 32 is still accepted.
    if (depth > kMaxDepth) return Fail("nested too deeply");
    element.offset = pos_;
    std::uint8_t first = 0;
    if (!Byte(first)) return false;
    element.type = first & 0x0F;
    element.tag = first >> 4;
    // A high half of 15 means that the tag is in the next byte: 0x31 is tag 3, type 1, while 0xF1
    // 0x14 is tag 20, type 1.
    if (first >= 0xF0 && !Byte(element.tag)) return false;
    if (!Payload(element, depth)) return false;
    element.end = pos_;
    return true;
  }

 private:
  bool Fail(const std::string& what) {
    // Returns false so that callers can report and leave in one statement.
    error_ = what + " at byte " + std::to_string(pos_);
    return false;
  }
  bool Byte(std::uint8_t& value) {
    if (pos_ >= data_.size()) return Fail("input ends");
    value = static_cast<std::uint8_t>(data_[pos_++]);
    return true;
  }
  bool BigEndian(std::size_t width, std::uint64_t& value) {
    // pos_ never passes the end, so this subtraction cannot wrap, whereas adding a huge length to
    // pos_ could.
    if (data_.size() - pos_ < width) return Fail("input ends");
    value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<std::uint8_t>(data_[pos_++]);
    return true;
  }
  bool Raw(std::uint64_t length, std::string& out) {
    if (data_.size() - pos_ < length) return Fail("input ends");
    out.assign(data_.substr(pos_, length));
    pos_ += length;
    return true;
  }
  // A count or length: an integer element with tag 0, not negative.
  bool Count(std::int64_t& count, int depth) {
    collector::Element element;
    if (!Element(element, depth + 1)) return false;
    // Types 0 to 3 are integers of 1, 2, 4 and 8 bytes; type 12 has no payload and is what the
    // writer emits for zero.
    if (element.tag != 0 || !(element.type <= 3 || element.type == 12)) return Fail("count is not an integer at tag 0");
    if (element.integer < 0) return Fail("negative count");
    count = element.integer;
    return true;
  }

  bool Payload(collector::Element& element, int depth) {
    std::uint64_t raw = 0;
    switch (element.type) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const std::size_t width = std::size_t{1} << element.type;
        if (!BigEndian(width, raw)) return false;
        // Moves the value's sign bit to bit 63, so that the shift back extends it: for one byte
        // 0xFE the shift is 56 and the result is -2.
        const unsigned shift = 64 - 8 * static_cast<unsigned>(width);
        element.integer = static_cast<std::int64_t>(raw << shift) >> shift;
        return true;
      }
      // Types 4 and 5 are only stepped over; their value is not stored in the element.
      case 4: return BigEndian(4, raw);
      case 5: return BigEndian(8, raw);
      case 6: return BigEndian(1, raw) && Raw(raw, element.bytes);
      case 7: return BigEndian(4, raw) && Raw(raw, element.bytes);
      case 8:
      case 9: {
        std::int64_t count = 0;
        if (!Count(count, depth)) return false;
        // A map's count is in pairs, and its keys and values alternate in items: count 3 gives 6
        // items.
        const std::uint64_t items = element.type == 8 ? 2 * static_cast<std::uint64_t>(count) : count;
        // An element takes at least one byte, so a larger count can never be satisfied. Checking
        // before the resize keeps a few input bytes from demanding a huge allocation.
        if (items > data_.size() - pos_) return Fail("count larger than the input");
        element.items.resize(items);
        for (auto& item : element.items) {
          if (!Element(item, depth + 1)) return false;
        }
        return true;
      }
      case 10:
        for (;;) {
          collector::Element field;
          if (!Element(field, depth + 1)) return false;
          // The end mark closes the struct whatever its tag, and is not added to the items.
          if (field.type == 11) return true;
          element.items.push_back(std::move(field));
        }
      case 11:
      case 12: return true;
      case 13: {
        std::uint8_t inner = 0;
        if (!Byte(inner)) return false;
        if (inner != 0x00) return Fail("byte block without its 0x00 head");
        std::int64_t length = 0;
        // Count must run first, since it sets the length that Raw uses.
        return Count(length, depth) && Raw(static_cast<std::uint64_t>(length), element.bytes);
      }
      default: return Fail("unknown element type " + std::to_string(element.type));
    }
  }

  std::string_view data_;
  std::string& error_;
  std::size_t pos_ = 0;
};

}  // namespace

// Appends to fields without clearing it; on failure, the elements completed before the error stay
// there.
bool ParseFields(std::string_view data, std::vector<Element>& fields, std::string& error) {
  Parser parser(data, error);
  while (!parser.AtEnd()) {
    Element element;
    if (!parser.Element(element, 0)) return false;
    if (element.type == 11) {
      error = "struct end outside a struct";
      return false;
    }
    fields.push_back(std::move(element));
  }
  return true;
}

// Returns the first match when a tag repeats, and does not search nested items. The pointer is
// into the vector, so it lasts only until the vector is changed or destroyed.
const Element* FindField(const std::vector<Element>& fields, std::uint8_t tag) {
  for (const auto& field : fields) {
    if (field.tag == tag) return &field;
  }
  return nullptr;
}

}  // namespace collector
