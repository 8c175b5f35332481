#include "common/http_helpers.h"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "common/crt_error.h"
#include "common/file_helper.h"
#include "common/post_limits.h"
#include "common/request_monitor.h"
#include "common/staged_file.h"
#include "common/text_util.h"
#include "common/trusted_ca.h"

namespace {

constexpr const char* kBusinessIdHeader = "Duv-Access-Businessid: pc_kio";
// A request that cannot connect, or that stalls below one byte a second, ends instead of hanging
// its caller's thread.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kLowSpeedLimitBytes = 1;
constexpr long kLowSpeedTimeSeconds = 60;
// A POST follows at most this many redirects, as the download kit does: a loop ends.
constexpr long kMaxRedirects = 5;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using MimeForm = std::unique_ptr<curl_mime, MimeFree>;

// A handle with the settings every route shares: verified TLS against the machine's trusted
// authorities, time limits, and no signals (the helpers run on many threads).
EasyHandle NewEasy(const std::string& url) {
  EasyHandle easy(curl_easy_init());
  if (!easy) return easy;
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const auto ca_file = TrustedCaBundle()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file->c_str());
  return easy;
}

// libcurl's progress callback: a non-zero answer aborts the transfer.
int AbortWhenStopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// The caller's bounds on top of the helper's own time limit (0: none).
void ApplyBounds(CURL* easy, const HttpBounds& bounds, long own_timeout_ms) {
  const long timeout_ms = bounds.timeout_ms > 0 && (own_timeout_ms == 0 || bounds.timeout_ms < own_timeout_ms)
                              ? bounds.timeout_ms
                              : own_timeout_ms;
  if (timeout_ms > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (!bounds.stop.stop_possible()) return;
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &AbortWhenStopped);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&bounds.stop));
}

// A request whose handle could not be made: reported like any failed request.
HttpResult ReportInitFailure(const RequestMonitor& monitor) {
  HttpResult result;
  result.error_code = CURLE_FAILED_INIT;
  monitor.Report(result);
  return result;
}

// Runs the transfer and fills the result's numbers.
void Perform(CURL* easy, HttpResult& result) {
  result.error_code = static_cast<std::int32_t>(curl_easy_perform(easy));
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  result.http_code = static_cast<std::int32_t>(status);
}

bool IsSuccessStatus(std::int32_t status) { return status >= 200 && status <= 299; }

// The download's body goes to the staged file only while the answer is a 2xx one; the bodies of
// redirects and error pages are read and dropped.
struct DownloadSink {
  CURL* easy;
  StagedFile* file;
  std::uint64_t max_bytes;  // 0: no cap
  std::uint64_t written = 0;
};

std::size_t WriteDownloadBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<DownloadSink*>(context);
  const std::size_t bytes = size * count;
  long status = 0;
  curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
  if (!IsSuccessStatus(static_cast<std::int32_t>(status))) return bytes;
  if (sink->max_bytes != 0 && bytes > sink->max_bytes - sink->written) return 0;
  sink->written += bytes;
  return sink->file->Write(data, bytes) ? bytes : 0;
}

std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Ends the transfer once its stop is requested; libcurl asks about once a second also while
// nothing moves.
int AbortOnStop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// Appends to the result's body up to the reply cap; beyond, the transfer ends (write error).
std::size_t WriteBoundedBody(char* data, std::size_t size, std::size_t count, void* result) {
  auto* into = static_cast<HttpResult*>(result);
  const std::size_t bytes = size * count;
  if (bytes > post_limits::kMaxReplyBytes - into->body.size()) return 0;
  into->body.append(data, bytes);
  return bytes;
}

// The whole file, or the C runtime error number of the failure.
struct FileBytes {
  std::string bytes;
  int error = 0;
};

FileBytes ReadWholeFile(const std::wstring& path) {
  FileBytes read;
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    read.error = ErrnoFromWin32Error(GetLastError());
    return read;
  }
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size)) read.bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char chunk[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      read.error = ErrnoFromWin32Error(GetLastError());
      break;
    }
    if (got == 0) break;
    read.bytes.append(chunk, got);
  }
  CloseHandle(file);
  return read;
}

}  // namespace

std::size_t CurlWriteBody(char* data, std::size_t size, std::size_t count, void* result) {
  static_cast<HttpResult*>(result)->body.append(data, size * count);
  return size * count;
}

std::size_t CurlWriteHeader(char* data, std::size_t size, std::size_t count, void* result) {
  static_cast<HttpResult*>(result)->header.append(data, size * count);
  return size * count;
}

HttpResult CurlPost(const std::string& url, const std::string& body, const HttpBounds& bounds) {
  // An empty "Content-Type:" value keeps libcurl from sending any Content-Type at all.
  HeaderList headers;
  for (const std::string& line : {std::string("Content-Type: "), "Content-Length: " + std::to_string(body.size()),
                                  std::string(kBusinessIdHeader)}) {
    curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
    if (!longer) {
      HttpResult result;
      result.error_code = CURLE_OUT_OF_MEMORY;
      return result;
    }
    headers.release();
    headers.reset(longer);
  }
  return CurlPostWithHeaders(url, headers.get(), body, bounds);
}

HttpResult CurlPostWithHeaders(const std::string& url, curl_slist* headers, const std::string& body,
                               const HttpBounds& bounds) {
  const RequestMonitor monitor(url, body);
  HttpResult result;
  EasyHandle easy = NewEasy(url);
  if (!easy) return ReportInitFailure(monitor);
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  // A redirect must not carry the body away from TLS.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  ApplyBounds(handle, bounds, static_cast<long>(post_limits::TimeoutMs()));
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &result);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBoundedBody);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &result);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlWriteHeader);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  Perform(handle, result);
  monitor.Report(result);
  return result;
}

HttpResult CurlDownload(const std::string& url, const std::wstring& file_path, std::uint64_t max_bytes,
                        const HttpBounds& bounds) {
  const RequestMonitor monitor(url);
  HttpResult result;
  StagedFile file(file_path);
  if (const int error = file.Open(); error != 0) {
    result.error_code = error;
    return result;
  }
  EasyHandle easy = NewEasy(url);
  if (!easy) return ReportInitFailure(monitor);
  CURL* handle = easy.get();
  DownloadSink sink{handle, &file, max_bytes};
  // An announced length above the cap is refused before any byte is read.
  if (max_bytes != 0)
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteDownloadBody);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &result);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlWriteHeader);
  ApplyBounds(handle, bounds, 0);
  Perform(handle, result);
  if (result.error_code == CURLE_OK && !IsSuccessStatus(result.http_code))
    result.error_code = CURLE_HTTP_RETURNED_ERROR;
  if (result.error_code == CURLE_OK && !file.Commit()) result.error_code = CURLE_WRITE_ERROR;
  monitor.Report(result);
  return result;
}

HttpResult CurlUploadFile(const std::string& url, const std::wstring& file_path, long timeout_ms,
                          std::stop_token stop) {
  HttpResult result;
  FileBytes file = ReadWholeFile(file_path);
  if (file.error != 0) {
    result.error_code = file.error;
    return result;
  }
  // The event names the file and its size; the diagnosis pack itself never goes into analytics.
  const RequestMonitor monitor(
      url, WideToUtf8(PathFileName(file_path)) + " (" + std::to_string(file.bytes.size()) + " bytes)");
  EasyHandle easy = NewEasy(url);
  MimeForm form(easy ? curl_mime_init(easy.get()) : nullptr);
  if (!form) return ReportInitFailure(monitor);
  const auto add_text_part = [&form](const char* name, const char* content) {
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, name);
    curl_mime_data(part, content, CURL_ZERO_TERMINATED);
  };
  add_text_part("cache-control:", "no-cache");
  add_text_part("content-type:", "multipart/form-data");
  curl_mimepart* file_part = curl_mime_addpart(form.get());
  curl_mime_name(file_part, "file");
  curl_mime_filename(file_part, "data");
  curl_mime_type(file_part, "application/octet-stream");
  curl_mime_data(file_part, file.bytes.data(), file.bytes.size());

  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &result);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlWriteHeader);
  // The reply is not wanted, and must not end up on the process's standard output.
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DiscardBody);
  if (timeout_ms > 0) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (stop.stop_possible()) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &AbortOnStop);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
  Perform(handle, result);
  monitor.Report(result);
  return result;
}
