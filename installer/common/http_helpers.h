// The libcurl HTTP helpers: POST of a JSON body, POST with the caller's header lines, download
// into a file and multipart upload of a file. Each makes one blocking attempt on the caller's
// thread with its own easy handle, never retries and never switches routes (callers fall back to
// the WinHTTP helpers), and reports the request through a RequestMonitor. Any thread; libcurl's
// global initialisation must have run first (start-up does it).
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>

#include "common/http_result.h"

// How a caller may cut a call short: a stop another thread requests (the transfer ends with
// CURLE_ABORTED_BY_CALLBACK at libcurl's next progress call, within about a second) and a time
// limit for the whole call (0: the helper's own).
struct HttpBounds {
  std::stop_token stop;
  long timeout_ms = 0;
};

// POST of a UTF-8 JSON body with Content-Length and the business id, and no Content-Type.
// The answer is bounded (post_limits): more than the reply cap, or longer in all than the post
// time limit, ends the transfer with libcurl's write or time-out error; more than 5 redirects
// with CURLE_TOO_MANY_REDIRECTS. `bounds` may shorten the time limit and stop the call.
HttpResult CurlPost(const std::string& url, const std::string& body, const HttpBounds& bounds = {});

// POST of `body` with the caller's header lines (the caller builds and frees the list); bounded
// as CurlPost.
HttpResult CurlPostWithHeaders(const std::string& url, curl_slist* headers, const std::string& body,
                               const HttpBounds& bounds = {});

// GET into `file_path`. The file is replaced only by the complete body of a 2xx answer; a
// redirect or any other final status is a failure and leaves the file as it was. With
// `max_bytes` (0: none), a body that grows beyond it ends the transfer with CURLE_WRITE_ERROR
// while it arrives; `bounds` may limit its time and stop it.
HttpResult CurlDownload(const std::string& url, const std::wstring& file_path, std::uint64_t max_bytes = 0,
                        const HttpBounds& bounds = {});

// multipart/form-data POST of the whole file as the part "file" (file name "data"). A file that
// cannot be read fails with its C runtime error number and no request. The transfer takes at
// most `timeout_ms` in all (0: no such limit) and ends with CURLE_ABORTED_BY_CALLBACK soon after
// a stop is requested through `stop`.
HttpResult CurlUploadFile(const std::string& url, const std::wstring& file_path, long timeout_ms = 0,
                          std::stop_token stop = {});

// libcurl callbacks: append to the result's body / header.
std::size_t CurlWriteBody(char* data, std::size_t size, std::size_t count, void* result);
std::size_t CurlWriteHeader(char* data, std::size_t size, std::size_t count, void* result);
