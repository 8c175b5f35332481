/*
 * Checks ParseUrlQuery in three ways: fixed examples of its splitting rules, a comparison with
 * regular expressions over 20,000 generated URLs, and one very long input. The regular expressions
 * define the expected behaviour, odd cases included.
 */
#include "common/http/url_query.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace {

using Params = std::map<std::string, std::string>;

TEST(UrlQuery, SplitsBaseAndPairs) {
  const ParsedUrl parsed = ParseUrlQuery("corvane://open?a=1&b=&a=3");
  EXPECT_EQ(parsed.base, "corvane://open");
  // The key a occurs twice and the later value wins; b is kept with an empty value.
  EXPECT_EQ(parsed.params, (Params{{"a", "3"}, {"b", ""}}));

  EXPECT_EQ(ParseUrlQuery("x://h?p=1?rid=7").base, "x://h?p=1") << "base up to the last ?";
  EXPECT_EQ(ParseUrlQuery("x://h?p=1?rid=7").params, (Params{{"p", "1"}, {"rid", "7"}}));

  const ParsedUrl bare = ParseUrlQuery("corvane://open");
  EXPECT_EQ(bare.base, "");
  EXPECT_TRUE(bare.params.empty());

  EXPECT_EQ(ParseUrlQuery("k=v?x=1").params, (Params{{"k", "v"}, {"x", "1"}})) << "a = before the ? is a pair too";
  // "a=b=c" splits at its last =, into "a=b" and "c". "=d" has no key and "e" has no =, so both
  // are dropped.
  EXPECT_EQ(ParseUrlQuery("?a=b=c&=d&e").params, (Params{{"a=b", "c"}})) << "key runs to the last =";
  EXPECT_EQ(ParseUrlQuery("?q=%41+b").params, (Params{{"q", "%41+b"}})) << "no decoding";
}

// The pattern semantics the parser replaces, checked over many short random URLs.
TEST(UrlQuery, AgreesWithTheRegularExpressionsItReplaces) {
  const std::regex base_pattern("(.+)\\?");
  const std::regex pair_pattern("([^?&]+)=([^?&]*)");
  std::mt19937 random(12345);
  // The newline matters because "." does not match it: for "a\nb?" the base is "b".
  const std::string alphabet = "ab=?&\n";
  for (int round = 0; round < 20000; ++round) {
    std::string url(random() % 12, ' ');
    for (auto& c : url) c = alphabet[random() % alphabet.size()];

    ParsedUrl expected;
    std::smatch match;
    if (std::regex_search(url, match, base_pattern)) expected.base = match[1];
    // Each match holds at least a key character and an =, so the search moves forward every time.
    for (auto it = url.cbegin(); std::regex_search(it, url.cend(), match, pair_pattern); it = match[0].second)
      expected.params[match[1]] = match[2];

    const ParsedUrl parsed = ParseUrlQuery(url);
    ASSERT_EQ(parsed.base, expected.base) << url;
    ASSERT_EQ(parsed.params, expected.params) << url;
  }
}

TEST(UrlQuery, LongHostileInputIsLinear) {
  // Backtracking over a million = signs for each starting letter would take about 2^40 steps.
  const std::string url = std::string(1 << 20, 'a') + std::string(1 << 20, '=') + "?";
  const ParsedUrl parsed = ParseUrlQuery(url);
  EXPECT_EQ(parsed.base.size(), url.size() - 1);
  EXPECT_EQ(parsed.params.size(), 1u);
}

}  // namespace
