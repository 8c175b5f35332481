// HttpResult: what every HTTP helper hands back to its caller (response body and header lines,
// the final status and the error code of the route taken). A plain value owned by the caller;
// `Failed` is the one rule by which the monitor and every caller judge a request.
#pragma once

#include <cstdint>
#include <string>

struct HttpResult {
  std::string body;    // response body; empty for downloads and the upload
  std::string header;  // response header lines as received, each ending with CR LF
  std::int32_t http_code = 0;
  std::int32_t error_code = 0;

  bool Failed() const { return http_code > 399 || error_code != 0; }
};
