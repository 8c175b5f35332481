// The request and response packages and the frame: golden bytes from the protocol's tables in
// both directions, parameter escaping and order, event time, frame length, response parsing.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "collector/answer.h"
#include "collector/package_crypto.h"
#include "report/event_record.h"
#include "report/request_codec.h"
#include "report/response_envelope.h"
#include "report/session_key.h"
#include "report/wire_codec/input_stream.h"
#include "report/wire_codec/output_stream.h"
#include "report/wire_codec/wire_codec.h"
#include "test_support.h"

namespace {

using wire_test::Hex;
using wire_test::ToHex;

constexpr std::int64_t kTime = 1600000000000;
// kTime as eight big-endian bytes: 1600000000000 is 0x174876E8000.
const char* const kTimeBytes = "00 00 01 74 87 6E 80 00";
const char* const kAppKey = "ABCDEF0123456789";

// In each head byte the high four bits are the tag and the low four the type. So 36 02 61 62 is
// tag 3, a text of length 2, "ab"; 58 0C is an empty map at tag 5; 73 is tag 7 followed by the
// eight time bytes. 0A and 0B open and close the struct.
std::string GoldenRecord() {
  return Hex(std::string("0A 06 00 16 00 26 00 36 02 61 62 4C 58 0C 6D 00 0C 73") + kTimeBytes +
             "80 01 90 01 A6 00 0B");
}

std::string GoldenPackage() {
  return Hex("00 02 16 10") + kAppKey + Hex("26 00 36 07") + "1.1.2.3" + Hex("49 00 01") + GoldenRecord() +
         Hex("56 00 68 0C 76 00 86 00 96 00 A6 03 77 69 6E");
}

// The package holds its events already encoded, so a test has to decode this copy to see the
// fields. At least one event must be present.
std::string EncodedRecord(const RequestPackage& package) { return std::string(package.events.Element(0)); }

TEST(RequestCodecTest, AnEventWithoutParametersEncodesToTheGoldenBytes) {
  WireCodec::OutputStream out;
  // Only the code and the time are set below, so the 80 01 and 90 01 in the golden bytes come from
  // the record's default values.
  EventRecord record;
  record.event_code = WireCodec::ByteString("ab");
  record.event_time = kTime;
  ASSERT_EQ(out.WriteStruct(record), 0);
  EXPECT_EQ(ToHex(out.Buffer().view()), ToHex(GoldenRecord()));

  RequestPackage package;
  RequestCodec::FillCommonFields(package, kAppKey);
  package.events.Append(out.Buffer().view());
  WireCodec::ByteString serialized;
  ASSERT_EQ(RequestCodec::Serialize(package, serialized), 0);
  EXPECT_EQ(ToHex(serialized.view()), ToHex(GoldenPackage()));
}

TEST(RequestCodecTest, GoldenBytesDecodeIntoTheRecords) {
  WireCodec::InputStream in;
  const std::string golden = GoldenPackage();
  ASSERT_EQ(in.SetBuffer(golden.data(), static_cast<std::int64_t>(golden.size())), 0);
  RequestPackage package;
  ASSERT_EQ(package.ReadFrom(in), 0) << in.Message();
  EXPECT_EQ(package.version, 2);
  EXPECT_EQ(package.app_key.view(), kAppKey);
  EXPECT_EQ(package.log_version.view(), "1.1.2.3");
  EXPECT_EQ(package.platform.view(), "win");
  ASSERT_EQ(package.events.Count(), 1u);
  EXPECT_EQ(ToHex(EncodedRecord(package)), ToHex(GoldenRecord()));

  WireCodec::InputStream item;
  const std::string record_bytes = EncodedRecord(package);
  item.SetBuffer(record_bytes.data(), static_cast<std::int64_t>(record_bytes.size()));
  EventRecord record;
  // These fields default to 1, the very value in the golden bytes. Zeroing them first proves that
  // decoding wrote them.
  record.flag_8 = 0;
  record.short_9 = 0;
  ASSERT_EQ(item.ReadStruct(record, 0), 0) << item.Message();
  EXPECT_EQ(record.event_code.view(), "ab");
  EXPECT_EQ(record.event_time, kTime);
  EXPECT_EQ(record.params.Size(), 0u);
  EXPECT_EQ(record.flag_8, 1);
  EXPECT_EQ(record.short_9, 1);
}

TEST(RequestCodecTest, ParametersAreSortedByKeyAndOnlyValuesAreEscaped) {
  RequestPackage package;
  // The explicit length 12 (6 + 1 + 5) keeps the zero byte inside the value; a plain literal would
  // already end at "before" and test nothing.
  const RequestCodec::Params params = {
      {"zeta", "a=b&c"}, {"Alpha", "line\nbreak\rx"}, {"x=y", "p+q|r"}, {"event_time", "1600000000000"},
      {"cut", std::string("before\0after", 12)}};
  ASSERT_EQ(RequestCodec::BuildRequestPackage(kAppKey, "ev", params, package), 0);
  WireCodec::InputStream in;
  const std::string bytes = EncodedRecord(package);
  in.SetBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  EventRecord record;
  ASSERT_EQ(in.ReadStruct(record, 0), 0);
  // Dropping two bytes works only for texts with a one-byte length, such as 06 01 61 for "a"; much
  // longer values here would need another offset.
  ASSERT_EQ(record.params.Size(), 5u);
  // Encoded elements: head, length, text.
  const auto text = [](std::string_view element) { return std::string(element.substr(2)); };
  // Upper case sorts before lower case, so "Alpha" precedes "cut". Line breaks turn into blanks, a
  // value ends at its first zero byte, and the "=" in the key "x=y" stays while the one in zeta's
  // value becomes %3D.
  EXPECT_EQ(text(record.params.Key(0)), "Alpha");
  EXPECT_EQ(text(record.params.Value(0)), "line break x");
  EXPECT_EQ(text(record.params.Key(1)), "cut");
  EXPECT_EQ(text(record.params.Value(1)), "before");
  EXPECT_EQ(text(record.params.Key(2)), "event_time");
  EXPECT_EQ(text(record.params.Key(3)), "x=y");
  EXPECT_EQ(text(record.params.Value(3)), "p%2Bq%7Cr");
  EXPECT_EQ(text(record.params.Key(4)), "zeta");
  EXPECT_EQ(text(record.params.Value(4)), "a%3Db%26c");
  // The event_time parameter stays in the list and also sets the record's own time field.
  EXPECT_EQ(record.event_time, kTime);
}

TEST(RequestCodecTest, EventTimeComesFromTheParameterWhenItHoldsDigits) {
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
  };
  EXPECT_EQ(RequestCodec::EventTime({{"event_time", "1600000000000"}}), kTime);
  // Parsing accepts leading blanks and a sign and stops at the first character that is not a
  // digit.
  EXPECT_EQ(RequestCodec::EventTime({{"event_time", "  -42xyz"}}), -42);
  EXPECT_EQ(RequestCodec::EventTime({{"event_time", "+7"}}), 7);
  // No digits, or a number beyond 64 bits (this one has 20 digits), makes the current time the
  // result. The clock is read before and after the call, so the result must lie between the two
  // readings.
  for (const char* bad : {"abc", "", "99999999999999999999", "-"}) {
    const auto before = now();
    const auto time = RequestCodec::EventTime({{"event_time", bad}});
    EXPECT_GE(time, before) << bad;
    EXPECT_LE(time, now()) << bad;
  }
}

TEST(RequestCodecTest, TheFrameLengthIsThePayloadPlusFour) {
  SocketRequestPackage package;
  package.body = WireCodec::ByteString(std::string(293, 'b'));  // 08 0C, 1D 00 01 01 25, 293 bytes: 300
  std::string frame;
  ASSERT_EQ(RequestCodec::Frame(package, frame), 0);
  // Two length bytes, 300 bytes of payload and the closing 0D 0A make 304, or 0x0130: the length
  // field counts itself and the ending.
  ASSERT_EQ(frame.size(), 304u);
  EXPECT_EQ(ToHex(frame.substr(0, 2)), "01 30");
  EXPECT_EQ(ToHex(frame.substr(302)), "0D 0A");
  EXPECT_EQ(ToHex(frame.substr(2, 7)), "08 0C 1D 00 01 01 25");
}

// The 9 is what encoding adds to a body of this size: 08 0C, 1D 00 and a five-byte length, because
// 65,522 no longer fits a signed 16-bit integer. The shorter body above needs only 7.
TEST(RequestCodecTest, AFrameTooLongForItsLengthFieldIsRefused) {
  SocketRequestPackage package;
  package.body = WireCodec::ByteString(std::string(65535 - 4 - 9, 'b'));  // payload 65,531: fits exactly
  std::string frame;
  EXPECT_EQ(RequestCodec::Frame(package, frame), 0);
  EXPECT_EQ(ToHex(frame.substr(0, 2)), "FF FF");
  package.body = WireCodec::ByteString(std::string(65535 - 4 - 8, 'b'));
  // One byte more gives a payload of 65,532 and a frame of 65,536, one past what two length bytes
  // can express.
  EXPECT_EQ(RequestCodec::Frame(package, frame), WireCodec::kBadArgument);
}

// For tests that reach SessionKey: the base class puts the test collector's public key into the
// root before the test body runs.
class RequestCodecRootTest : public wire_test::WireRootTest {};

TEST_F(RequestCodecRootTest, BuildRequestFramesTheSocketPackage) {
  std::string frame = "untouched";
  // An empty event code is refused, and the output string must keep its old content.
  EXPECT_FALSE(RequestCodec::BuildRequest(kAppKey, "", {}, frame));
  EXPECT_EQ(frame, "untouched");

  ASSERT_TRUE(RequestCodec::BuildRequest(kAppKey, "ab", {}, frame));
  // The casts matter where char is signed: a byte of 0x80 or more would otherwise be widened to a
  // negative number and spoil the sum.
  const std::size_t length = (static_cast<std::uint8_t>(frame[0]) << 8) | static_cast<std::uint8_t>(frame[1]);
  EXPECT_EQ(length, frame.size());
  EXPECT_EQ(frame.substr(frame.size() - 2), "\r\n");
  // 08 00 07 is a map of seven headers at tag 0, and 06 0C a key of 12 characters. Adding or
  // removing a header changes the 07.
  EXPECT_EQ(frame.substr(2, 17), Hex("08 00 07 06 0C") + "sdk_platform");
  // A header value sits at tag 1. AC is 172, so the wrapped session key has to be 172 bytes long.
  const std::string tvr = Hex("06 07") + "tvr_key" + Hex("16 AC") + SessionKey::Get().wrapped;
  EXPECT_NE(frame.find(tvr), std::string::npos);
  // 1D 00 starts the body, so this match also pins TYPE_COMPRESS as the last header.
  EXPECT_NE(frame.find(Hex("06 0D") + "TYPE_COMPRESS" + Hex("16 01") + "2" + Hex("1D 00")), std::string::npos);

  // A frame whose payload cannot be expressed in 16 bits fails and leaves the output alone.
  std::string big = "untouched";
  // The fixed seed gives the same noise on each run. With 58 possible characters, each carries
  // about 5.86 bits, so even ideal compression leaves some 87,900 bytes, well above 65,535.
  std::mt19937 random(1);
  std::string noise(120000, ' ');
  for (auto& c : noise) c = static_cast<char>('A' + random() % 58);  // barely compressible
  EXPECT_FALSE(RequestCodec::BuildRequest(kAppKey, "ab", {{"noise", noise}}, big));
  EXPECT_TRUE(big == "untouched");
}

// Compresses first and encrypts second, under this process's session key; ParseResponseBody has to
// undo the steps in reverse order.
std::string EncryptedEnvelope(const std::string& plain) {
  return collector::package_crypto::EncryptBody(collector::package_crypto::Gzip(plain), SessionKey::Get().key);
}

TEST_F(RequestCodecRootTest, ResponseBodiesYieldTheDetailPackage) {
  // The values include negative ones and 70000, which does not fit in 16 bits.
  for (const std::int32_t result : {0, -1, -2, 70000}) {
    const auto package = RequestCodec::ParseResponseBody(EncryptedEnvelope(collector::BuildEnvelope("detail", result)));
    ASSERT_TRUE(package) << result;
    EXPECT_EQ(package->result, result);
  }
  // The attribute name must match exactly: a longer, a shorter and a differently cased name all
  // yield no package.
  for (const char* other : {"details", "Detail", "detai"}) {
    EXPECT_FALSE(RequestCodec::ParseResponseBody(EncryptedEnvelope(collector::BuildEnvelope(other, 0)))) << other;
  }
  EXPECT_FALSE(RequestCodec::ParseResponseBody(""));
  EXPECT_FALSE(RequestCodec::ParseResponseBody(std::string(20, 'x')));
  // Decrypts and unpacks correctly, but three bytes are fewer than the four length bytes that open
  // an envelope.
  EXPECT_FALSE(RequestCodec::ParseResponseBody(EncryptedEnvelope("abc")));
}

TEST_F(RequestCodecRootTest, AnEightBitResultOf0xFFReadsAsMinusOne) {
  // Envelope: length, tag 1 = 3, tag 4 = 0, tags 5, 6 empty, tag 7 = {0: {"detail": 0A 00 FF ... 0B}}.
  const std::string detail = Hex("0A 00 FF 16 00 2C 36 00 0B");
  // Both lengths are written as one signed byte, so each block must stay below 128 bytes: detail
  // has 9, attributes 5 + 6 + 4 + 9 = 24.
  const std::string attributes = Hex("08 00 01 06 06") + "detail" + Hex("1D 00 00") +
                                 static_cast<char>(detail.size()) + detail;
  const std::string fields = Hex("10 03 4C 56 00 66 00 7D 00 00") + static_cast<char>(attributes.size()) + attributes;
  // The four length bytes are zero although fields follow, and the parse still has to succeed.
  const auto package = RequestCodec::ParseResponseBody(EncryptedEnvelope(Hex("00 00 00 00") + fields));
  ASSERT_TRUE(package);
  EXPECT_EQ(package->result, -1);
}

TEST(RequestCodecTest, SocketResponsesAreReadAsFarAsTheyGo) {
  // Three bytes cannot hold the two length bytes and the two-byte ending, yet the result is a
  // package with default values, not an empty one.
  const auto tiny = RequestCodec::ParseSocketResponse("abc", 3);
  ASSERT_TRUE(tiny);
  EXPECT_TRUE(tiny->body.empty());
  EXPECT_EQ(tiny->code, 0);

  // Code 5, an empty header map, a body "xy", then a broken text at tag 3.
  const std::string bytes = Hex("00 00  00 05 18 0C 2D 00 00 02 78 79 36 09  0D 0A");
  const auto package = RequestCodec::ParseSocketResponse(bytes.data(), bytes.size());
  ASSERT_TRUE(package);
  EXPECT_EQ(package->code, 5);
  EXPECT_EQ(package->body.view(), "xy");
  // 36 09 announces nine characters where only the ending is left. The failed field stays empty
  // and the fields read before it survive.
  EXPECT_TRUE(package->text_3.empty());

  // A package that breaks before the body keeps what it read and an empty body.
  const std::string broken = Hex("00 00  00 05 18 0C 2D 00 00 09 78  0D 0A");
  const auto partial = RequestCodec::ParseSocketResponse(broken.data(), broken.size());
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->code, 5);
  EXPECT_TRUE(partial->body.empty());
}

TEST(RequestCodecTest, EnvelopeAttributesKeepUnreadableEntriesAsEmpty) {
  ResponseEnvelope envelope;
  // One entry whose value is a text instead of a byte block: kept with an empty value.
  envelope.bytes_7 = WireCodec::ByteString(Hex("08 00 01 06 01 61 16 01 41"));
  ASSERT_EQ(envelope.ReadAttributes(), 0);
  ASSERT_EQ(envelope.attributes.Size(), 1u);
  // The text stands at tag 1, where the value belongs, so only its type is wrong; the key is kept.
  EXPECT_EQ(envelope.attributes.Key(0), "a");
  EXPECT_EQ(envelope.attributes.Value(0), "");
  // A count larger than the bytes could hold is refused.
  envelope.bytes_7 = WireCodec::ByteString(Hex("08 01 7F FF 06 01 61"));
  // 01 7F FF is a 16-bit count of 32,767, while only three bytes follow.
  EXPECT_EQ(envelope.ReadAttributes(), WireCodec::kDecodeError);
  // As a signed byte the count FF is -1, which is refused as well.
  envelope.bytes_7 = WireCodec::ByteString(Hex("08 00 FF"));
  EXPECT_EQ(envelope.ReadAttributes(), WireCodec::kDecodeError);
  // Holds only a field at tag 1 and no map at tag 0. That counts as an empty map, not as an error,
  // and the entry read at the start of the test must be gone.
  envelope.bytes_7 = WireCodec::ByteString(Hex("10 01"));
  EXPECT_EQ(envelope.ReadAttributes(), 0);
  EXPECT_EQ(envelope.attributes.Size(), 0u);
}

}  // namespace
