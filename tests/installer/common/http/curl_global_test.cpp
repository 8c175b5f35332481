/*
 * Checks that InitCurlGlobal removes nine proxy variables, in lower and upper case, from the
 * process environment and leaves other variables as they were.
 */
#include "common/http/curl_global.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(CurlGlobal, RemovesEveryProxyVariable) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "no_proxy",
                           "NO_PROXY", "ftp_proxy", "socks_proxy"})
    setenv(name, "http://192.0.2.1:3128", 1);
  // The name contains PROXY, so a removal by substring would fail the last check.
  setenv("CORVANE_PROXY_HINT", "kept", 1);
  InitCurlGlobal();
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "no_proxy",
                           "NO_PROXY", "ftp_proxy", "socks_proxy"})
    EXPECT_EQ(std::getenv(name), nullptr) << name;
  EXPECT_STREQ(std::getenv("CORVANE_PROXY_HINT"), "kept");
}

}  // namespace
