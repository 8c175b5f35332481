/*
 * Tests RegexFindAll, the small pattern search, and WinHttpTransfer, the client whose Execute runs
 * a whole exchange with retries. Each transfer is configured first, then executed with a mode flag
 * (true for binary, false for text) and a verb, and only then asked for its error code, status,
 * text or bytes. The recorded requests show how many attempts really reached the server. Proxy
 * cases change the machine settings and send to a closed port, so that only a proxy can make the
 * exchange work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <vector>

#include "backend/generated_content.h"
#include "common/http/regex_find_all.h"
#include "common/base/text_util.h"
#include "common/http/winhttp_client.h"
#include "http_fixture.h"
#include "fixtures/tunnel_proxy.h"
#include "win32/system_root.h"

namespace http_test {
namespace {

using backend::Fault;
using backend::FileRoute;
using backend::JsonRoute;

// Widens each char by itself, which is right only for ASCII; the URLs and the charset name passed
// here are ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The same search with the standard library's engine, as a reference on ordinary inputs: braces
// become groups, parentheses are literal.
std::vector<std::wstring> ReferenceFindAll(const std::wstring& pattern, const std::wstring& text) {
  std::wstring converted;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const wchar_t c = pattern[i];
    // An escaped pair is copied whole, so an escaped brace or bracket is not converted.
    if (c == L'\\' && i + 1 < pattern.size()) {
      converted += {c, pattern[++i]};
    } else if (c == L'{' || c == L'}') {
      converted += c == L'{' ? L'(' : L')';
    } else {
      // Parentheses are ordinary characters in the searched pattern, so they are escaped here;
      // left alone they would shift the number of the capture group read below.
      if (c == L'(' || c == L')') converted += L'\\';
      converted += c;
    }
  }
  const std::wregex expression(converted, std::regex_constants::ECMAScript | std::regex_constants::icase);
  std::vector<std::wstring> found;
  for (auto it = std::wsregex_iterator(text.begin(), text.end(), expression); it != std::wsregex_iterator(); ++it) {
    // Group 1 is the first brace pair. A capture that differs from an earlier one only in case is
    // skipped, so the first spelling stays.
    const std::wstring capture = (*it)[1].str();
    if (std::none_of(found.begin(), found.end(), [&](const std::wstring& seen) { return EqualsNoCase(seen, capture); }))
      found.push_back(capture);
  }
  return found;
}

TEST(RegexFindAllTest, CapturesDistinctFirstGroupsIgnoringCaseLikeARegexEngine) {
  const std::wstring charset = L"charset={[A-Za-z0-9\\-_]+}";
  const std::wstring length = L"Content-Length: {[0-9]+}";
  const struct {
    std::wstring pattern;
    std::wstring text;
    std::vector<std::wstring> found;
  } cases[] = {
      {charset, L"Content-Type: text/html; charset=GB_2312-x\r\n", {L"GB_2312-x"}},
      {charset, L"CHARSET=utf-8;charset=UTF-8;charset=gbk", {L"utf-8", L"gbk"}},
      {charset, L"charset=;charset==x charset=\u00e9t\u00e9", {}},
      {length, L"HTTP/1.1 200 OK\r\ncontent-length: 20000\r\nContent-Length: 7\r\n", {L"20000", L"7"}},
      {length, L"Content-Length:20000\r\nContent-Length: x", {}},
      {L"{<html>}", L"<HTML><body>", {L"<HTML>"}},
      {L"{</html>}", L"<html><body>", {}},
      {L"{</html>}", L"</Html></HTML>x</html", {L"</Html>"}},
      {L"a{b*c?}d+", L"ad abbd abcdd acd xbd", {L"", L"bb", L"bc", L"c"}},
      {L"{.x}(y)", L"axyb (x(y) x(y)", {L"(x", L" x"}},
      {L"{[^0-9]+}1", L"ab1 ba1 c2d1", {L"ab", L" ba", L"d"}},
  };
  // In the "a{b*c?}d+" case, "ad" captures nothing between a and d and so gives an empty string,
  // which counts as a find; "xbd" has no a and gives none. Each row is compared with the written
  // list and with the reference, so a mistake in either one shows up.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // The old entry must disappear, which shows that the search clears the list before filling it.
    // Finding no match still returns true, with an empty list.
    std::vector<std::wstring> found = {L"stale"};
    EXPECT_TRUE(RegexFindAll(c.pattern, c.text, found));
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(found, ReferenceFindAll(c.pattern, c.text));
  }
  // What does not compile, or has nothing to search.
  for (const auto& [pattern, text] : std::vector<std::pair<std::wstring, std::wstring>>{
           {L"", L"text"}, {L"{a}", L""}, {L"{[a-}", L"text"}, {L"{a", L"a"}, {L"a}", L"a"}, {L"+a", L"a"}}) {
    std::vector<std::wstring> found = {L"stale"};
    // False is kept for a pattern that does not compile or an empty pattern or text, and the list
    // is emptied in that case too.
    EXPECT_FALSE(RegexFindAll(pattern, text, found));
    EXPECT_TRUE(found.empty());
  }
}

class WinHttpClientTest : public HttpTest {};

TEST_F(WinHttpClientTest, VerbsAndEmptyUrlAreCheckedBeforeAnyRequest) {
  Backend().SetPost(JsonRoute{"/v", {{"ok", 1}}, 200, std::nullopt});
  WinHttpTransfer lower(Wide(Backend().Url("/v")), nullptr);
  // The lower-case verb is accepted and sent as "POST".
  lower.Execute(false, L"post");
  EXPECT_EQ(lower.ErrorCode(), 0u);
  EXPECT_EQ(lower.GetStatusCode(), L"200");
  EXPECT_EQ(lower.ResponseText(), L"{\"ok\":1}");

  WinHttpTransfer mixed(Wide(Backend().Url("/v")), nullptr);
  mixed.Execute(false, L"Post");
  // The mixed-case verb is refused. No server answered, yet the status reads 404, so callers need
  // the error code to tell this from a real 404.
  EXPECT_EQ(mixed.ErrorCode(), 87u);
  EXPECT_EQ(mixed.GetStatusCode(), L"404");

  WinHttpTransfer empty(L"", nullptr);
  empty.Execute(false, L"GET");
  EXPECT_EQ(empty.ErrorCode(), 3u);

  const auto requests = Backend().Requests();
  // Of the three transfers only the first got as far as the server.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].headers.find("User-Agent")->second, "corvane_install");
}

TEST_F(WinHttpClientTest, UnreachableServerReadsAsStatus404AfterThreeAttempts) {
  WinHttpTransfer client(L"https://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/x", nullptr);
  client.Execute(false, L"GET");
  EXPECT_EQ(client.GetStatusCode(), L"404");
  EXPECT_EQ(client.ErrorCode(), static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
}

// A retry that gets through reports success, whatever the earlier attempt recorded.
TEST_F(WinHttpClientTest, RetryThatSucceedsReportsSuccess) {
  Fault slow;
  // The fault applies to one request only, so the second attempt gets the normal reply.
  slow.times = 1;
  slow.stall_ms = 600000;  // until the server stops
  Backend().SetPost(JsonRoute{"/slow", {{"ok", 1}}, 200, slow});
  WinHttpTransfer client(Wide(Backend().Url("/slow")), nullptr);
  // The first attempt waits out this limit; the retry's answer must arrive within it even on a
  // starved machine.
  client.SetTimeouts(HttpTimeouts{0, 5000, 5000, 3000});
  client.Execute(false, L"POST");
  // The timeout of the first attempt must not remain as the final error. The two requests counted
  // below are the stalled one and the one that was answered.
  EXPECT_EQ(client.ErrorCode(), 0u);
  EXPECT_EQ(client.GetStatusCode(), L"200");
  EXPECT_EQ(Backend().Requests("/slow").size(), 2u);
}

TEST_F(WinHttpClientTest, ProgressFollowsTheAnnouncedLength) {
  Backend().SetFile(FileRoute{"/f/20000", 20000, 4, std::nullopt});
  Fault chunked;
  // Without an announced length there is no total to work out a percentage from.
  chunked.no_length = true;
  Backend().SetFile(FileRoute{"/f/chunked", 20000, 4, chunked});

  std::vector<double> with_length;
  WinHttpTransfer announced(Wide(Backend().Url("/f/20000")), [&](double percent) { with_length.push_back(percent); });
  announced.Execute(true, L"GET");
  EXPECT_EQ(announced.ErrorCode(), 0u);
  EXPECT_EQ(announced.ExpectedLength(), 20000u);
  ASSERT_FALSE(with_length.empty());
  EXPECT_DOUBLE_EQ(with_length.back(), 100.0);
  // Progress may repeat a value but must not go back, and it ends at exactly 100.
  EXPECT_TRUE(std::is_sorted(with_length.begin(), with_length.end()));

  int calls = 0;
  WinHttpTransfer unannounced(Wide(Backend().Url("/f/chunked")), [&](double) { ++calls; });
  unannounced.Execute(true, L"GET");
  EXPECT_EQ(unannounced.ErrorCode(), 0u);
  EXPECT_EQ(unannounced.ReceivedLength(), 20000u);
  // The whole body arrived, but the callback was not called even once.
  EXPECT_EQ(calls, 0);
}

TEST_F(WinHttpClientTest, BodyInMemoryIsFollowedByAZeroByte) {
  Backend().SetFile(FileRoute{"/f/10240", 10240, 9, std::nullopt});
  WinHttpTransfer client(Wide(Backend().Url("/f/10240")), nullptr);
  client.Execute(true, L"GET");
  ASSERT_EQ(client.ReceivedLength(), 10240u);
  // The size counts the received bytes only. The zero byte lies behind them, so the capacity has
  // to be larger than the size.
  ASSERT_EQ(client.Body().size(), 10240u);
  EXPECT_GT(client.Body().capacity(), 10240u);
  EXPECT_EQ(client.Body().c_str()[10240], '\0');
  EXPECT_TRUE(client.ResponseText().empty());  // binary mode decodes nothing
}

TEST_F(WinHttpClientTest, BinaryModeStreamsALargeBodyIntoTheFile) {
  // The 17 bytes beyond 5 MiB make the size odd, so the last block cannot fill a buffer of even
  // size.
  constexpr std::uint64_t kSize = 5 * 1024 * 1024 + 17;
  Backend().SetFile(FileRoute{"/f/large", kSize, 11, std::nullopt});
  const std::wstring target = Target(L"large.bin");
  WinHttpTransfer client(Wide(Backend().Url("/f/large")), nullptr);
  client.SetOutputFile(target);
  client.Execute(true, L"GET");
  EXPECT_EQ(client.ErrorCode(), 0u);
  EXPECT_EQ(client.ReceivedLength(), kSize);
  // With an output file set, the bytes go to disk and are not also held in memory; the received
  // length still counts them all.
  EXPECT_TRUE(client.Body().empty());
  EXPECT_EQ(backend::FileMd5(Host(target)), backend::GeneratedContentMd5(11, kSize));
}

TEST_F(WinHttpClientTest, CharsetOfTheResponseChoosesTheDecoding) {
  // The last two bytes are one accented letter in UTF-8, so the decoded text shows which code page
  // was used.
  const std::string bytes = "caf\xC3\xA9";
  Backend().SetPage({"/utf8", "text/plain; charset=UTF-8", bytes});
  Backend().SetPage({"/gbk", "text/plain; charset=gbk", bytes});
  struct Case {
    const char* path;
    bool keep_charset;
    std::wstring charset;
    std::wstring text;
  };
  // The machine's ANSI code page is 1252: the two UTF-8 bytes read as two characters there.
  for (const Case& c : {Case{"/utf8", false, L"UTF-8", L"caf\u00e9"}, Case{"/gbk", false, L"gbk", L"caf\u00c3\u00a9"},
                        Case{"/gbk", true, L"utf-8", L"caf\u00e9"}}) {
    SCOPED_TRACE(c.path);
    WinHttpTransfer client(Wide(Backend().Url(c.path)), nullptr);
    // When the charset is kept, the one named by the server is ignored: the third case reports
    // "utf-8", not "gbk", and decodes the same bytes as UTF-8.
    client.SetKeepCharset(c.keep_charset);
    client.Execute(false, L"GET");
    EXPECT_EQ(client.ErrorCode(), 0u);
    EXPECT_EQ(client.Charset(), c.charset);
    EXPECT_EQ(client.ResponseText(), c.text);
  }
}

// A server's header value of 60,000 characters is searched without recursing once per character.
TEST_F(WinHttpClientTest, LongHeaderValueIsSearchedSafely) {
  const std::string charset(60000, 'x');
  Backend().SetPage({"/long", "text/plain; charset=" + charset, "body"});
  WinHttpTransfer client(Wide(Backend().Url("/long")), nullptr);
  client.Execute(false, L"GET");
  EXPECT_EQ(client.ErrorCode(), 0u);
  EXPECT_EQ(client.Charset(), Wide(charset));
  // The name matches no real charset, and the ASCII body still comes through unchanged.
  EXPECT_EQ(client.ResponseText(), L"body");
}

TEST_F(WinHttpClientTest, HtmlPageCutShortIsAskedForThreeTimes) {
  // In text mode an HTML page counts as complete only with its closing html tag. The second page
  // closes with "</HTML>", so the test also needs that search to ignore case.
  Backend().SetPage({"/cut", "text/html", "<html><body>half a page"});
  Backend().SetPage({"/whole", "text/html", "<HTML><body>all</body></HTML>"});

  WinHttpTransfer cut(Wide(Backend().Url("/cut")), nullptr);
  cut.Execute(false, L"GET");
  // The exchange itself went well, so the status stays 200 and only the error code tells that the
  // page is incomplete.
  EXPECT_EQ(cut.ErrorCode(), 13u);
  EXPECT_EQ(cut.GetStatusCode(), L"200");
  EXPECT_EQ(Backend().Requests("/cut").size(), 3u);

  WinHttpTransfer whole(Wide(Backend().Url("/whole")), nullptr);
  whole.Execute(false, L"GET");
  EXPECT_EQ(whole.ErrorCode(), 0u);
  EXPECT_EQ(Backend().Requests("/whole").size(), 1u);

  WinHttpTransfer binary(Wide(Backend().Url("/cut")), nullptr);
  binary.Execute(true, L"GET");
  EXPECT_EQ(binary.ErrorCode(), 0u);
  // Three text attempts plus this single binary one make four: binary mode does not look for the
  // closing tag.
  EXPECT_EQ(Backend().Requests("/cut").size(), 4u);
}

// A send that cannot reach the server takes the user's static proxy for the next attempt.
TEST_F(WinHttpClientTest, FailedSendTakesTheUsersStaticProxy) {
  Backend().SetFile(FileRoute{"/f/proxied", 3000, 2, std::nullopt});
  // The tunnel leads to the back end even though the client asks for another port, so a request
  // that arrives there must have come through the proxy.
  fixtures::TunnelProxy proxy(Backend().Port());
  platform::SystemRoot::Get().PatchMachine(
      {{"settings", {{"ie_proxy_server", "127.0.0.1:" + std::to_string(proxy.Port())}}}});
  const int unreachable = ClosedPort();

  WinHttpTransfer client(L"https://127.0.0.1:" + std::to_wstring(unreachable) + L"/f/proxied", nullptr);
  client.Execute(true, L"GET");

  EXPECT_EQ(client.ErrorCode(), 0u);
  EXPECT_EQ(client.GetStatusCode(), L"200");
  EXPECT_EQ(client.Body().size(), 3000u);
  // Both CONNECTs name the closed port the client asked for, but only one request reaches the back
  // end: one of the tunnels carried none.
  EXPECT_EQ(proxy.ConnectTargets(), std::vector<std::string>(2, "127.0.0.1:" + std::to_string(unreachable)));
  EXPECT_EQ(Backend().Requests("/f/proxied").size(), 1u);
}

// With an automatic-configuration URL the discovered proxy is used at once, in the same attempt.
TEST_F(WinHttpClientTest, FailedSendUsesTheDiscoveredProxy) {
  Backend().SetPost(JsonRoute{"/p", {{"ok", 1}}, 200, std::nullopt});
  fixtures::TunnelProxy proxy(Backend().Port());
  const std::wstring url = L"https://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/p";

  // A configuration URL is set but no discovery result, so discovery fails and its error is
  // reported in place of the connect error.
  platform::SystemRoot::Get().PatchMachine({{"settings", {{"ie_proxy_auto_config_url", "http://127.0.0.1/proxy.pac"}}}});
  WinHttpTransfer undiscovered(url, nullptr);
  undiscovered.Execute(false, L"POST");
  EXPECT_EQ(undiscovered.ErrorCode(), static_cast<DWORD>(ERROR_WINHTTP_AUTODETECTION_FAILED));
  EXPECT_EQ(undiscovered.GetStatusCode(), L"404");

  // Now discovery has an answer, and the same URL gets through.
  platform::SystemRoot::Get().PatchMachine(
      {{"settings", {{"auto_proxy_result", "127.0.0.1:" + std::to_string(proxy.Port())}}}});
  WinHttpTransfer discovered(url, nullptr);
  discovered.SetRequestBody("{\"k\":2}");
  // The body {"k":2} is 7 bytes long. The header line carries its own line ending.
  discovered.SetExtraHeaders(L"Content-Length: 7\r\n");
  discovered.Execute(false, L"POST");
  EXPECT_EQ(discovered.ErrorCode(), 0u);
  EXPECT_EQ(discovered.ResponseText(), L"{\"ok\":1}");
  EXPECT_EQ(proxy.ConnectTargets().size(), 2u);  // the probe of the send and the exchange
  const auto requests = Backend().Requests("/p");
  // The body arrives once and complete, although the first send failed before the proxy was found.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "{\"k\":2}");
}

}  // namespace
}  // namespace http_test
