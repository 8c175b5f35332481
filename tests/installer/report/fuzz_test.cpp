// Bounded random input against the reader and the response parsers: mutations of valid packages
// and plain noise must give statuses, never a crash, a hang or an out-of-bounds read (this also
// runs under the sanitizer build).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "collector/answer.h"
#include "collector/package_crypto.h"
#include "report/request_codec.h"
#include "report/session_key.h"
#include "read_untrusted.h"
#include "test_support.h"

namespace {

std::string Mutate(std::string bytes, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 6);
  for (int i = 0; i < edits; ++i) {
    const auto choice = random() % 4;
    if (bytes.empty() || choice == 0) {
      bytes.insert(bytes.begin() + (bytes.empty() ? 0 : random() % bytes.size()), static_cast<char>(random()));
    } else if (choice == 1) {
      bytes[random() % bytes.size()] = static_cast<char>(random());
    } else if (choice == 2) {
      bytes.erase(random() % bytes.size(), 1 + random() % 4);
    } else {
      bytes.resize(random() % (bytes.size() + 1));
    }
  }
  return bytes;
}

class FuzzTest : public wire_test::WireRootTest {};

TEST_F(FuzzTest, MutatedPackagesAndNoiseAreReadSafely) {
  std::mt19937 random(20261217);
  std::string frame;
  ASSERT_TRUE(RequestCodec::BuildRequest("APPKEY0123456789", "ev", {{"a", "b"}, {"c", std::string(300, 'd')}}, frame));
  RequestPackage package;
  RequestCodec::BuildRequestPackage("APPKEY0123456789", "ev", {{"a", "b"}}, package);
  WireCodec::ByteString serialized;
  RequestCodec::Serialize(package, serialized);
  const std::string seeds[] = {frame.substr(2, frame.size() - 4), std::string(serialized.view()),
                               collector::BuildEnvelope("detail", -1),
                               collector::BuildResultAnswer(0, SessionKey::Get().key)};
  for (int i = 0; i < 20000; ++i) {
    wire_test::ReadUntrusted(Mutate(seeds[i % std::size(seeds)], random));
  }
  for (int i = 0; i < 5000; ++i) {
    std::string noise(random() % 64, '\0');
    for (auto& b : noise) b = static_cast<char>(random());
    wire_test::ReadUntrusted(noise);
  }
}

TEST_F(FuzzTest, MutatedResponseBodiesAreParsedSafely) {
  std::mt19937 random(7);
  const std::string plain = collector::BuildEnvelope("detail", 0);
  const std::string key = SessionKey::Get().key;
  for (int i = 0; i < 3000; ++i) {
    // Damage the plain envelope (so decryption and inflate succeed) and, sometimes, the body.
    std::string body = collector::package_crypto::EncryptBody(collector::package_crypto::Gzip(Mutate(plain, random)), key);
    if (i % 3 == 0) body = Mutate(body, random);
    RequestCodec::ParseResponseBody(body);
  }
}

}  // namespace
