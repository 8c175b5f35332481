// Our requests against the independent test collector over real loopback TCP: the collector
// decodes the same event, and its scripted answers parse into the response they stand for.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include "collector/collector.h"
#include "collector/package_crypto.h"
#include "collector/test_keys.h"
#include "fixtures/child_process.h"
#include "report/request_codec.h"
#include "report/session_key.h"
#include "test_support.h"
#include "win32/system_root.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kAppKey = "APPKEY0123456789";

// The values cover what the encoder treats specially: separators and a newline in msg, UTF-8 in
// name, no text in empty, a separator inside the key x=y. ExpectedParams holds the decoded
// counterpart, so the two must change together. One static object serves every call; a test that
// wants further entries copies it first.
const RequestCodec::Params& Params() {
  static const RequestCodec::Params params = {
      {"event_time", "1600000000123"}, {"page", "popup_install"}, {"msg", "a=b&c|d+e\nf"}, {"x=y", "1"},
      {"name", "Corvane \xE4\xBD\xA0\xE5\xA5\xBD"}, {"empty", ""}};
  return params;
}

// In msg the characters =, &, | and + come back as percent escapes and the newline as a space, so
// "a=b&c|d+e\nf" reads "a%3Db%26c%7Cd%2Be f". The key x=y and the UTF-8 bytes stay as they were.
// The pairs stand in key order, not in the order Params lists them.
collector::TextPairs ExpectedParams() {
  return {{"empty", ""}, {"event_time", "1600000000123"}, {"msg", "a%3Db%26c%7Cd%2Be f"},
          {"name", "Corvane \xE4\xBD\xA0\xE5\xA5\xBD"}, {"page", "popup_install"}, {"x=y", "1"}};
}

// Order matters: two tests below read the wrapped key as header entry 4, which is tvr_key counted
// from 0. Its value belongs to this process's session key, so the list is built on each call.
collector::TextPairs ExpectedHeader() {
  return {{"sdk_platform", "2"}, {"encr_type", "rsapost"}, {"version", "v2"}, {"cmd", "request_v2"},
          {"tvr_key", SessionKey::Get().wrapped}, {"wup_version", "3.0"}, {"TYPE_COMPRESS", "2"}};
}

// Compared as a whole, so an added, lost or retyped field fails: 2 and "2" are different JSON
// values.
const nlohmann::json kFixed = {
    {"package", {{"0", 2}, {"2", ""}, {"3", "1.1.2.3"}, {"5", ""}, {"6", nlohmann::json::object()},
                 {"7", ""}, {"8", ""}, {"9", ""}, {"10", "win"}}},
    {"record", {{"0", ""}, {"1", ""}, {"2", ""}, {"4", 0}, {"6", ""}, {"8", 1}, {"9", 1}, {"10", ""}}}};

// ASSERT macros work only in functions returning void, so a failed build is recorded here and the
// caller goes on with whatever the string holds.
std::string Frame() {
  std::string frame;
  EXPECT_TRUE(RequestCodec::BuildRequest(kAppKey, "install_start", Params(), frame));
  return frame;
}

class CollectorTest : public wire_test::WireRootTest {};

TEST_F(CollectorTest, TheCollectorDecodesTheEventWeSent) {
  collector::Collector server(collector::TestKeys().private_pem, {});
  const auto exchange = wire_test::SendFrame(server.Port(), Frame(), 5s);
  EXPECT_TRUE(exchange.sent);
  const auto received = server.WaitFor(1, 5s);
  // Ends the test before the lines below index the first entry; the next check does the same for
  // the optional event.
  ASSERT_EQ(received.size(), 1u);
  ASSERT_TRUE(received[0].event) << received[0].error;
  const collector::DecodedEvent& event = *received[0].event;
  EXPECT_EQ(event.event_code, "install_start");
  // Here the time is a number, too large for 32 bits, while the parameter with the same digits
  // stays text.
  EXPECT_EQ(event.event_time, 1600000000123);
  EXPECT_EQ(event.app_key, kAppKey);
  EXPECT_EQ(event.params, ExpectedParams());
  EXPECT_EQ(event.header, ExpectedHeader());
  EXPECT_EQ(event.session_key, SessionKey::Get().key);
  EXPECT_EQ(event.fixed, kFixed);
}

// The two expectations belong to two parsing steps: ParseSocketResponse must give a package for
// each case, with or without a body, and ParseResponseBody a response only where a result is
// listed.
struct Scripted {
  const char* answer;
  bool has_body;
  std::optional<std::int32_t> result;  // none: the body yields no ResponsePackage
};

TEST_F(CollectorTest, ScriptedAnswersParseIntoTheResponseTheyStandFor) {
  const Scripted cases[] = {
      {"result:0", true, 0},    {"result:-1", true, -1}, {"result:-2", true, -2},
      {"result:123456", true, 123456}, {"garbage", false, std::nullopt}, {"empty", false, std::nullopt},
  };
  // The script is filled in the order of the table, and the loop below sends one frame per case in
  // that same order, so each connection meets the answer of its own row.
  std::vector<collector::Answer> script;
  for (const auto& c : cases) script.push_back(*collector::ParseAnswer(c.answer));
  collector::Collector server(collector::TestKeys().private_pem, script);
  const std::string frame = Frame();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto exchange = wire_test::SendFrame(server.Port(), frame, 5s);
    ASSERT_TRUE(exchange.closed);
    if (std::string_view(c.answer) == "empty") {
      EXPECT_TRUE(exchange.answer.empty());
    }
    // A zero-length answer goes through here too and must still give a package, one with an empty
    // body.
    const auto socket_package = RequestCodec::ParseSocketResponse(exchange.answer.data(), exchange.answer.size());
    ASSERT_TRUE(socket_package);
    EXPECT_EQ(!socket_package->body.empty(), c.has_body);
    const auto response = RequestCodec::ParseResponseBody(socket_package->body.view());
    EXPECT_EQ(response.has_value(), c.result.has_value());
    // A mismatch was already reported above; testing both sides keeps an empty optional from being
    // dereferenced.
    if (response && c.result) {
      EXPECT_EQ(response->result, *c.result);
    }
  }
  EXPECT_EQ(server.WaitFor(std::size(cases), 5s).size(), std::size(cases));
}

// The two kinds of no answer differ in who ends the exchange: with "close" the collector ends the
// connection, with "silence" it stays open until the sender's time limit runs out. The shorter
// limit of 300 ms is for that second exchange.
TEST_F(CollectorTest, CloseAndSilenceGiveNoAnswer) {
  collector::Collector server(collector::TestKeys().private_pem,
                              {*collector::ParseAnswer("close"), *collector::ParseAnswer("silence")});
  const std::string frame = Frame();
  const auto closed = wire_test::SendFrame(server.Port(), frame, 5s);
  EXPECT_TRUE(closed.closed);
  EXPECT_TRUE(closed.answer.empty());
  const auto silent = wire_test::SendFrame(server.Port(), frame, 300ms);
  EXPECT_TRUE(silent.sent);
  EXPECT_FALSE(silent.closed);
  EXPECT_TRUE(silent.answer.empty());
  // The silent connection still delivered its event.
  const auto received = server.WaitFor(1, 5s);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0].event);
  server.Stop();
}

// Each variant starts from the same good frame and alters a single byte, so its total size never
// changes and only one thing is wrong at a time.
TEST_F(CollectorTest, TheCollectorRefusesDamagedFrames) {
  collector::Collector server(collector::TestKeys().private_pem, {});
  std::string frame = Frame();
  std::string wrong_length = frame;
  wrong_length[1] = static_cast<char>(wrong_length[1] + 1);
  std::string no_crlf = frame;
  no_crlf.back() = ' ';
  std::string flipped = frame;
  // The XOR with 0x55 flips four bits, so the byte changes whatever its value was.
  flipped[flipped.size() - 10] ^= 0x55;  // inside the last cipher block: the padding breaks
  for (const std::string& bad : {wrong_length, no_crlf, flipped}) wire_test::SendFrame(server.Port(), bad, 5s);
  // A refused frame still counts as received, as an entry without an event. Waiting for three
  // therefore shows that each frame was looked at, not merely lost.
  const auto received = server.WaitFor(3, 5s);
  ASSERT_EQ(received.size(), 3u);
  for (const auto& r : received) EXPECT_FALSE(r.event) << "decoded a damaged frame";
}

// The collector program, as the demo runs it: a real process on loopback printing JSON lines,
// with the test key written into `folder`. It ends when its input closes.
class CollectorProgram {
 public:
  // The key file is written while the arguments are being put together, so it exists before the
  // process starts. Port 0 lets the system pick a free one, which the program reports in its first
  // line.
  CollectorProgram(const std::filesystem::path& folder, const std::string& answers)
      : child_({(fixtures::BuildDir() / "testbed/collector/collector").string(), "--private-key",
                WriteKey(folder / "test_collector_private_key.pem").string(), "--port", "0", "--answers", answers}) {
    const std::string listening = ReadLine();
    EXPECT_EQ(listening.rfind("listening 127.0.0.1:", 0), 0u) << listening;
    if (listening.size() > 20) port_ = static_cast<std::uint16_t>(std::stoi(listening.substr(20)));
  }
  // The input must close first: it is what makes the program end, and waiting before that would
  // use up the whole limit.
  ~CollectorProgram() {
    child_.CloseInput();
    child_.Wait(5000);
  }
  std::uint16_t Port() const { return port_; }
  // The constructor has taken the "listening" line, so the first call from a test returns the
  // first event.
  std::string ReadLine() { return child_.ReadLine(10000); }

 private:
  // Static because it runs while child_ is still being initialised. The temporary stream closes at
  // the end of its statement, so the key is on disk when the path is returned.
  static std::filesystem::path WriteKey(const std::filesystem::path& file) {
    std::ofstream(file) << collector::TestKeys().private_pem;
    return file;
  }

  fixtures::ChildProcess child_;
  std::uint16_t port_ = 0;
};

TEST_F(CollectorTest, TheCollectorProgramPrintsTheEventAsJson) {
  CollectorProgram program(root_.Path(), "result:-1");
  ASSERT_NE(program.Port(), 0);
  const auto port = program.Port();

  const auto exchange = wire_test::SendFrame(port, Frame(), 5s);
  ASSERT_TRUE(exchange.sent);
  const auto line = nlohmann::json::parse(program.ReadLine());
  ASSERT_TRUE(line.contains("event")) << line.dump();
  const auto& event = line["event"];
  EXPECT_EQ(event["event_code"], "install_start");
  EXPECT_EQ(event["event_time"], 1600000000123);
  EXPECT_EQ(event["app_key"], kAppKey);
  // The program prints the parameters as a JSON object, so the expected pairs are turned into one
  // and their order no longer counts. The header is printed as a list of pairs, hence [4][1] below
  // for the value of tvr_key.
  nlohmann::json params = nlohmann::json::object();
  for (const auto& [k, v] : ExpectedParams()) params[k] = v;
  EXPECT_EQ(event["params"], params);
  EXPECT_EQ(event["header"][4][1], SessionKey::Get().wrapped);
  EXPECT_EQ(event["fixed"], kFixed);

  const auto socket_package = RequestCodec::ParseSocketResponse(exchange.answer.data(), exchange.answer.size());
  ASSERT_TRUE(socket_package);
  const auto response = RequestCodec::ParseResponseBody(socket_package->body.view());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result, -1);
}

// The demo reads the program's output only after the run: until then its lines fill the pipe
// (64 KiB), and every frame must still be answered, once, as it comes.
TEST_F(CollectorTest, TheCollectorProgramAnswersWhileItsOutputIsNotRead) {
  CollectorProgram program(root_.Path(), "result:0");
  ASSERT_NE(program.Port(), 0);
  const auto port = program.Port();

  // The detail values alone come to 24 * 3000 = 72000 bytes, more than the 65536 the pipe holds,
  // so the output fills up before the last frame. Fewer or shorter frames could let a blocked
  // collector pass.
  constexpr int kFrames = 24;
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    RequestCodec::Params params = Params();
    params["seq"] = std::to_string(i);
    params["detail"] = std::string(3000, static_cast<char>('a' + i));
    std::string frame;
    ASSERT_TRUE(RequestCodec::BuildRequest(kAppKey, "install_start", params, frame));
    const auto exchange = wire_test::SendFrame(port, frame, 10s);
    // A collector stuck writing its output would leave this exchange open until the limit.
    ASSERT_TRUE(exchange.closed) << "frame " << i << " was not answered";
    const auto socket_package = RequestCodec::ParseSocketResponse(exchange.answer.data(), exchange.answer.size());
    ASSERT_TRUE(socket_package);
    const auto response = RequestCodec::ParseResponseBody(socket_package->body.view());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result, 0);
  }
  // A multiset ignores the order of the lines but keeps duplicates: an event printed twice shows
  // up as one number too many and another missing.
  std::multiset<std::string> printed;
  for (int i = 0; i < kFrames; ++i) {
    // With exceptions off, a broken line becomes a discarded value that contains no "event", so
    // the next check reports it.
    const auto line = nlohmann::json::parse(program.ReadLine(), nullptr, false);
    ASSERT_TRUE(line.contains("event")) << line.dump().substr(0, 200);
    printed.insert(line["event"]["params"]["seq"].get<std::string>());
  }
  std::multiset<std::string> sent;
  for (int i = 0; i < kFrames; ++i) sent.insert(std::to_string(i));
  EXPECT_EQ(printed, sent);
}

// The session key is made once per process, so this runs in a fresh child process.
TEST(CollectorFallbackDeathTest, AnUnreadablePublicKeySendsTheFallbackPair) {
  // This style starts the test binary anew for the child instead of only forking, so a session key
  // made by earlier tests is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The settings are patched before BuildRequest, whose first use of the session key fixes it for
  // the process. The inner block ends before std::exit, which does not destroy local objects, so
  // the scratch root is cleaned up first. The code starts at 1, and an early failure therefore
  // fails the test.
  EXPECT_EXIT(
      {
        int code = 1;
        {
          fixtures::ScratchRoot root;
          const std::string fallback_key = "0123456789ABCDEF";
          const auto wrapped = collector::package_crypto::WrapKey(fallback_key, collector::TestKeys().public_pem);
          platform::SystemRoot::Get().PatchMachine(
              {{"settings",
                {{std::string(SessionKey::kPublicKeySetting), "-----BEGIN PUBLIC KEY-----\nbroken\n-----END PUBLIC KEY-----"},
                 {std::string(SessionKey::kFallbackKeySetting), fallback_key},
                 {std::string(SessionKey::kFallbackWrappedSetting), *wrapped}}}});
          std::string frame;
          std::string error;
          if (RequestCodec::BuildRequest(kAppKey, "ev", {}, frame)) {
            const auto event = collector::DecodeFrame(frame, collector::TestKeys().private_pem, error);
            // Both halves of the pair are checked: the key the collector unwraps and the wrapped
            // text in the header, which must be the stored one unchanged.
            const bool fallback_sent = event && event->session_key == fallback_key && event->header[4].second == *wrapped;
            code = fallback_sent ? 0 : 1;
          }
        }
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
