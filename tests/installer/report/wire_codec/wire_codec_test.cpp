// The tagged binary codec: narrowing, heads, texts, byte blocks, field search and skipping, and
// the reader's refusal of malformed input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "report/wire_codec/element_array.h"
#include "report/wire_codec/input_stream.h"
#include "report/wire_codec/output_stream.h"
#include "report/wire_codec/string_map.h"
#include "report/wire_codec/struct.h"
#include "report/wire_codec/wire_codec.h"
#include "test_support.h"

namespace {

using wire_test::Hex;
using wire_test::ToHex;

std::string Written(const WireCodec::OutputStream& out) { return std::string(out.Buffer().view()); }

// ASSERT_EQ needs a void function and leaves only Load when it fails; the calling test carries on.
void Load(WireCodec::InputStream& in, const std::string& bytes) {
  ASSERT_EQ(in.SetBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size())), WireCodec::kOk);
}

struct Narrowing {
  std::int64_t value;
  const char* bytes;
};

TEST(WireCodecTest, IntegersNarrowToTheSmallestTypeAndReadBackSignExtended) {
  // The low half of the first byte is the type and the high half the tag, here 0. Types 00 to 03
  // carry 1, 2, 4 or 8 bytes, most significant first, and 0C means zero with no bytes after it.
  // The ranges are signed: -128 fits in one byte (00 80), but 128 needs two (01 00 80).
  const Narrowing cases[] = {
      {0, "0C"},
      {1, "00 01"},
      {-1, "00 FF"},
      {127, "00 7F"},
      {128, "01 00 80"},
      {-128, "00 80"},
      {-129, "01 FF 7F"},
      {32767, "01 7F FF"},
      {32768, "02 00 00 80 00"},
      {-32768, "01 80 00"},
      {-32769, "02 FF FF 7F FF"},
      {2147483647, "02 7F FF FF FF"},
      {2147483648LL, "03 00 00 00 00 80 00 00 00"},
      {-2147483648LL, "02 80 00 00 00"},
      {-2147483649LL, "03 FF FF FF FF 7F FF FF FF"},
      {1600000000000LL, "03 00 00 01 74 87 6E 80 00"},
  };
  for (const auto& c : cases) {
    WireCodec::OutputStream out;
    ASSERT_EQ(out.WriteInt64(c.value, 0), WireCodec::kOk);
    // Passing the expected text through Hex and ToHex evens out its spacing.
    EXPECT_EQ(ToHex(Written(out)), ToHex(Hex(c.bytes))) << c.value;
    WireCodec::InputStream in;
    Load(in, Written(out));
    // A start value that no case uses shows that the reader really stores its result, zero
    // included.
    std::int64_t read = 12345;
    EXPECT_EQ(in.ReadInt64(read, 0), WireCodec::kOk) << c.value;
    EXPECT_EQ(read, c.value);
  }
}

TEST(WireCodecTest, NarrowerReadersRefuseWiderTypes) {
  WireCodec::OutputStream out;
  // One above the largest 16-bit value, so it is written with the four-byte type.
  out.WriteInt32(32768, 0);
  WireCodec::InputStream in;
  Load(in, Written(out));
  std::int16_t value = 7;
  EXPECT_EQ(in.ReadShort(value, 0, true), WireCodec::kDecodeError);
  EXPECT_STREQ(in.Message(), "read 'Short' type mismatch, tag");  // cut to 31 characters
  // A refused read leaves the caller's variable as it was.
  EXPECT_EQ(value, 7);
}

TEST(WireCodecTest, HeadsUseOneByteUpToTag14AndTwoBytesFrom15) {
  WireCodec::OutputStream out;
  out.WriteChar(5, 14);
  out.WriteChar(5, 15);
  out.WriteChar(0, 255);
  // E0 is tag 14 with type 0. From tag 15 on the high half is F and the tag follows in its own
  // byte: F0 0F is tag 15, and FC FF is a zero at tag 255 with no value byte.
  EXPECT_EQ(ToHex(Written(out)), ToHex(Hex("E0 05  F0 0F 05  FC FF")));
  WireCodec::InputStream in;
  Load(in, Written(out));
  std::int8_t a = 0, b = 0, c = 9;
  EXPECT_EQ(in.ReadChar(a, 14), WireCodec::kOk);
  EXPECT_EQ(in.ReadChar(b, 15), WireCodec::kOk);
  EXPECT_EQ(in.ReadChar(c, 255), WireCodec::kOk);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(c, 0);
}

TEST(WireCodecTest, TextsOf255BytesAreShortAnd256AreLong) {
  const std::string t255(255, 'x');
  const std::string t256(256, 'y');
  WireCodec::OutputStream out;
  out.WriteString(t255, 1);
  out.WriteString(t256, 2);
  const std::string bytes = Written(out);
  // 16 is tag 1 with the short text type, whose length is one byte, so FF (255) is the longest it
  // can state. At 256 the type becomes 7 with a four-byte length, seen below as 27 00 00 01 00.
  EXPECT_EQ(ToHex(bytes.substr(0, 2)), "16 FF");
  EXPECT_EQ(ToHex(bytes.substr(2 + 255, 5)), "27 00 00 01 00");
  WireCodec::InputStream in;
  Load(in, bytes);
  WireCodec::ByteString a, b;
  EXPECT_EQ(in.ReadString(a, 1, true), WireCodec::kOk);
  EXPECT_EQ(in.ReadString(b, 2, true), WireCodec::kOk);
  EXPECT_EQ(a.view(), t255);
  EXPECT_EQ(b.view(), t256);
}

TEST(WireCodecTest, ByteBlocksCarryAnInnerHeadAndALength) {
  WireCodec::OutputStream out;
  out.WriteBytes("", 6);
  out.WriteBytes("abc", 1);
  // After the block's head comes an inner head 00, then the length written as a narrowed integer:
  // 0C for zero, 00 03 for three. The length therefore has no fixed width.
  EXPECT_EQ(ToHex(Written(out)), ToHex(Hex("6D 00 0C  1D 00 00 03 61 62 63")));
  WireCodec::InputStream in;
  Load(in, Written(out));
  WireCodec::ByteString empty("x"), abc;
  // The fields are read in the order they were written. A search for tag 1 from the start would
  // meet the higher tag 6 and stop there.
  EXPECT_EQ(in.ReadBytes(empty, 6), WireCodec::kOk);
  EXPECT_EQ(in.ReadBytes(abc, 1), WireCodec::kOk);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(abc.view(), "abc");
}

TEST(WireCodecTest, MapsWriteTextsAndReadBackAsEncodedElements) {
  WireCodec::StringMap map;
  map.Append("k", "v");
  map.Append(std::string(300, 'K'), "");
  WireCodec::OutputStream out;
  out.WriteMap(map, 3);
  WireCodec::OutputStream empty;
  empty.WriteMap(WireCodec::StringMap(), 5);
  EXPECT_EQ(ToHex(Written(empty)), "58 0C");
  const std::string bytes = Written(out);
  // 38 is tag 3 with the map type and 00 02 the count. Each key is then written as a text at tag 0
  // and each value at tag 1, so the first pair ends after 1 + 2 + 3 + 3 = 9 bytes and the long key
  // starts at offset 9, with 01 2C for its 300 bytes.
  EXPECT_EQ(ToHex(bytes.substr(0, 9)), ToHex(Hex("38 00 02 06 01 6B 16 01 76")));
  EXPECT_EQ(ToHex(bytes.substr(9, 5)), ToHex(Hex("07 00 00 01 2C")));

  WireCodec::InputStream in;
  Load(in, bytes);
  WireCodec::StringMap read;
  ASSERT_EQ(in.ReadMap(read, 3, true), WireCodec::kOk);
  ASSERT_EQ(read.Size(), 2u);
  // ReadMap hands back keys and values still encoded, heads included, unlike the plain texts that
  // Append took.
  EXPECT_EQ(ToHex(read.Key(0)), ToHex(Hex("06 01 6B")));
  EXPECT_EQ(ToHex(read.Value(0)), ToHex(Hex("16 01 76")));
  // One head byte, four length bytes and 300 characters.
  EXPECT_EQ(read.Key(1).size(), 305u);
  EXPECT_EQ(ToHex(read.Value(1)), "16 00");
}

TEST(WireCodecTest, OptionalAbsentFieldsKeepTheirDefaultAndRequiredOnesFail) {
  WireCodec::OutputStream out;
  out.WriteInt32(1, 2);
  out.WriteInt32(9, 7);
  WireCodec::InputStream in;
  Load(in, Written(out));
  std::int32_t value = 42;
  // The search sees tag 2, which is higher than 1, and stops without consuming it, so the next
  // read still finds it.
  EXPECT_EQ(in.ReadInt32(value, 1, false), WireCodec::kOk);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(in.ReadInt32(value, 2, true), WireCodec::kOk);
  EXPECT_EQ(value, 1);
  // A failed required read does not consume tag 7 either; the stream stays usable for the read
  // after it.
  EXPECT_EQ(in.ReadInt32(value, 5, true), WireCodec::kDecodeError);
  EXPECT_STREQ(in.Message(), "require field not exist, tag: 5");
  EXPECT_EQ(in.ReadInt32(value, 7, true), WireCodec::kOk);
  EXPECT_EQ(value, 9);
}

class Pair final : public WireCodec::Struct {
 public:
  const char* ClassName() const override { return "test.Pair"; }
  int WriteTo(WireCodec::OutputStream& out) const override {
    if (int status = out.WriteInt32(first, 0); status != WireCodec::kOk) return status;
    return out.WriteString(second, 1);
  }
  // The fields are read in tag order, as WriteTo wrote them. If the text fails, first already
  // holds the new number while second keeps its old value.
  int ReadFrom(WireCodec::InputStream& in) override {
    if (int status = in.ReadInt32(first, 0, true); status != WireCodec::kOk) return status;
    WireCodec::ByteString text;
    if (int status = in.ReadString(text, 1, true); status != WireCodec::kOk) return status;
    second = std::string(text.view());
    return WireCodec::kOk;
  }
  std::int32_t first = 0;
  std::string second;
};

// One element of every type at tags 0 to 13 (floats as raw bytes), then the wanted field.
std::string EveryType() {
  WireCodec::OutputStream out;
  out.WriteChar(-3, 0);
  out.WriteShort(300, 1);
  out.WriteInt32(70000, 2);
  out.WriteInt64(1LL << 40, 3);
  // The head and the raw bytes are written separately here: 3F 80 00 00 is 1.0 as a big-endian
  // float. The length is passed explicitly because the bytes contain zeros.
  out.WriteHead(WireCodec::kFloat, 4);
  out.WriteBuf("\x3F\x80\x00\x00", 4);
  out.WriteHead(WireCodec::kDouble, 5);
  out.WriteBuf("\x3F\xF0\x00\x00\x00\x00\x00\x00", 8);
  out.WriteString("short", 6);
  out.WriteString(std::string(1000, 'L'), 7);
  WireCodec::StringMap map;
  map.Append("a", "b");
  out.WriteMap(map, 8);
  // A list is its head, a count written as an integer at tag 0, and then the elements one after
  // another.
  out.WriteHead(WireCodec::kList, 9);
  out.WriteInt32(2, 0);
  Pair pair;
  pair.first = 1;
  pair.second = "one";
  out.WriteStruct(pair);
  out.WriteStruct(pair);
  // A nested struct at tag 10 holding another struct.
  out.WriteHead(WireCodec::kStructBegin, 10);
  out.WriteStruct(pair);
  // Closes the outer struct. Without it a skip over tag 10 would run on into the fields that
  // follow.
  out.WriteHead(WireCodec::kStructEnd, 0);
  return Written(out);
}

TEST(WireCodecTest, ASearchSkipsEveryTypeOfLowerTag) {
  std::string bytes = EveryType();
  WireCodec::OutputStream tail;
  // The tail adds a zero, which has no value bytes, and a byte block as the last things to skip.
  // Tag 200 then makes the search read a two-byte head.
  tail.WriteInt32(0, 12);
  tail.WriteBytes("xyz", 13);
  tail.WriteInt32(77, 14);
  tail.WriteInt32(78, 200);
  bytes += Written(tail);

  WireCodec::InputStream in;
  Load(in, bytes);
  std::int32_t value = 0;
  ASSERT_EQ(in.ReadInt32(value, 14, true), WireCodec::kOk) << in.Message();
  EXPECT_EQ(value, 77);
  ASSERT_EQ(in.ReadInt32(value, 200, true), WireCodec::kOk) << in.Message();
  EXPECT_EQ(value, 78);

  // Reading the list and the nested struct directly gives their items.
  WireCodec::InputStream again;
  // A fresh stream is needed, since the first one has already moved past tag 9.
  Load(again, bytes);
  WireCodec::ElementArray items("list<test.Pair>");
  ASSERT_EQ(again.ReadStructList(items, 9), WireCodec::kOk) << again.Message();
  ASSERT_EQ(items.Count(), 2u);
  WireCodec::InputStream item;
  // The list keeps each element as encoded bytes with its struct head, so an element is read as a
  // struct at tag 0 of its own stream.
  Load(item, std::string(items.Element(1)));
  Pair pair;
  ASSERT_EQ(item.ReadStruct(pair, 0), WireCodec::kOk);
  EXPECT_EQ(pair.first, 1);
  EXPECT_EQ(pair.second, "one");
}

TEST(WireCodecTest, ASearchStopsAtTheEndOfTheEnclosingStruct) {
  WireCodec::InputStream in;
  // A field at tag 0, then 0B, the end of a struct, then a field at tag 3. That last field lies
  // outside the struct, so the search must not reach it.
  Load(in, Hex("00 01 0B 30 05"));
  EXPECT_EQ(in.SkipToTag(3), WireCodec::kDecodeError);
  EXPECT_STREQ(in.Message(), "tag 0 not found");
}

struct BadInput {
  const char* name;
  std::string bytes;
  const char* message;  // empty: any decode error
};

// Each reads field tag 0 as a text, map, byte block or struct list, or skips to tag 15.
TEST(WireCodecTest, MalformedInputIsADecodeError) {
  // Lengths and counts must be checked against the limit or the bytes left before they are used.
  // The first row states 0x06400001, or 104857601 bytes, one more than 100 MiB; the large map
  // states 32767 entries with four bytes left. Expected messages are cut to 31 characters, hence
  // "size: 3276".
  const BadInput cases[] = {
      {"long text above the limit", Hex("07 06 40 00 01") + "abc", "invalid string size, tag: 0, si"},
      {"short text past the end", Hex("06 05 61 62"), "buffer overflow when peekBuf, o"},
      {"long text past the end", Hex("07 00 00 01 00 61"), "buffer overflow when peekBuf, o"},
      {"negative map count", Hex("08 00 FF"), "invalid map, tag: 0, size: -1"},
      {"map count above the bytes left", Hex("08 01 7F FF 06 00 16 00"), "invalid map, tag: 0, size: 3276"},
      {"block inner head not 0x00", Hex("0D 06 00"), "type mismatch, tag: 0, type: 13"},
      {"negative block length", Hex("0D 00 00 FE"), "invalid size, tag: 0, type: 13,"},
      {"block past the end", Hex("0D 00 00 09 01"), "buffer overflow when peekBuf, o"},
      {"list count above the bytes left", Hex("09 02 00 01 00 00 0A 0B"), ""},
      {"negative list count", Hex("09 00 80"), "invalid size, tag: 0, type: 9, "},
      {"head cut after 0xF0", Hex("F6"), "require field not exist, tag: 0"},
      {"empty input", "", "require field not exist, tag: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The low half of the first byte picks the reader. F6 gives 6, and empty input is given 6 as
    // well, so both go to ReadString.
    const std::uint8_t type = c.bytes.empty() ? 6 : static_cast<std::uint8_t>(c.bytes[0]) & 0x0F;
    WireCodec::InputStream in;
    Load(in, c.bytes);
    int status = WireCodec::kOk;
    WireCodec::ByteString text;
    WireCodec::StringMap map;
    WireCodec::ElementArray list("x");
    switch (type) {
      case WireCodec::kMap: status = in.ReadMap(map, 0, true); break;
      case WireCodec::kBytes: status = in.ReadBytes(text, 0); break;
      case WireCodec::kList: status = in.ReadStructList(list, 0); break;
      default: status = in.ReadString(text, 0, true); break;
    }
    EXPECT_EQ(status, WireCodec::kDecodeError);
    if (*c.message) {
      EXPECT_STREQ(in.Message(), c.message);
    }
    // Skipping the same element on the way to a later tag fails as well.
    WireCodec::InputStream skip;
    // Skipping takes a separate path from reading and starts on a fresh stream, as the first one
    // has already failed partway.
    Load(skip, c.bytes);
    EXPECT_EQ(skip.SkipToTag(15), WireCodec::kDecodeError);
  }
}

TEST(WireCodecTest, DeepNestingIsRefusedWithoutDeepRecursion) {
  // A million struct heads, and lists of lists: both must fail quickly, not blow the stack.
  WireCodec::InputStream structs;
  Load(structs, std::string(1000000, '\x0A'));
  EXPECT_EQ(structs.SkipToTag(15), WireCodec::kDecodeError);
  std::string lists;
  // Each 09 00 01 is a list at tag 0 with one element, and that element is the next list, so the
  // input nests 200000 deep in 600000 bytes.
  for (int i = 0; i < 200000; ++i) lists += Hex("09 00 01");
  WireCodec::InputStream nested;
  Load(nested, lists);
  EXPECT_EQ(nested.SkipToTag(15), WireCodec::kDecodeError);
  EXPECT_STREQ(nested.Message(), "nesting deeper than 64");
}

TEST(WireCodecTest, ANegativeBufferLengthIsABadArgument) {
  WireCodec::InputStream in;
  // The length is refused when the buffer is set, with a status other than the one for malformed
  // data.
  EXPECT_EQ(in.SetBuffer("x", -1), WireCodec::kBadArgument);
}

}  // namespace
