/*
 * Performs one blocking HTTP GET at a time on a reused libcurl handle and collects what the
 * response said about itself. Fetch sets the options that differ per request, then steps the multi
 * handle until the transfer ends or the caller aborts. While it steps, libcurl calls OnHeader,
 * which fills response_, and OnBody, which passes the bytes to the sink together with response_;
 * both run on the fetching thread, so response_ and sink_ need no lock. TLS sessions and DNS
 * results are shared between connections on different threads through CurlShare, whose lock
 * callbacks guard them.
 */
#include "connection.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <mutex>

#include "win32/system_root.h"

namespace teemo {
namespace {

// Limits only the connection phase. No limit is set on the whole transfer, since a large file may
// rightly take hours; the low-speed pair below catches stalls instead.
constexpr long kConnectTimeoutSeconds = 15;
// A connection that moves less than this for this long (headers or body) is dropped and its
// range retried, so a drip holds no connection for ever.
constexpr long kLowSpeedBytesPerSecond = 1024;
constexpr long kLowSpeedTimeSeconds = 30;
constexpr long kReceiveBufferBytes = 256 * 1024;
// A sixth redirect in one request fails it with CURLE_TOO_MANY_REDIRECTS.
constexpr long kMaxRedirects = 5;

// One mutex per kind of shared data, so a DNS lookup does not wait for a TLS session access. The
// array is static because the callbacks get no user pointer; every CurlShare therefore uses the
// same locks.
std::array<std::mutex, CURL_LOCK_DATA_LAST>& ShareLocks() {
  static std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  return locks;
}

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { ShareLocks()[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { ShareLocks()[data].unlock(); }

// The casts to unsigned char matter: isspace is undefined for the negative values a plain char can
// hold.
std::string Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// Reads leading digits and ignores what follows them, so "12abc" gives 12. Text without a leading
// digit, or a number too large for 64 bits, gives no value rather than 0.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// "bytes 100-199/1000" or "bytes */1000".
void ParseContentRange(std::string_view value, ResponseInfo& info) {
  if (value.rfind("bytes ", 0) != 0) return;
  value.remove_prefix(6);
  const auto slash = value.find('/');
  if (slash == std::string_view::npos) return;
  const auto range = value.substr(0, slash);
  const auto total = value.substr(slash + 1);
  if (range != "*") {
    const auto dash = range.find('-');
    if (dash != std::string_view::npos) info.range_begin = ParseNumber(range.substr(0, dash));
  }
  if (total != "*") info.range_total = ParseNumber(total);
}

}  // namespace

CurlShare::CurlShare() : share_(curl_share_init()) {
  // The lock callbacks must be in place before handles on several threads use the share, as
  // libcurl does no locking of its own here.
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, LockShare);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, UnlockShare);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

// libcurl refuses to free a share that an easy handle still uses, so the connections must be
// destroyed before their CurlShare.
CurlShare::~CurlShare() { curl_share_cleanup(share_); }

Connection::Connection(const CurlShare& share) : easy_(curl_easy_init()), multi_(curl_multi_init()) {
  // Keeps libcurl from using signals for timeouts, which would be unsafe with several transfer
  // threads.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_SHARE, share.Handle());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, "teemo");
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name, on top of the chain check above.
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  // The machine's trusted CAs live in the system root; without that file the system's own apply.
  if (const auto ca_file = platform::SystemRoot::Get().TrustedCaFile()) curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_file->c_str());
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Connection::OnHeader);
  // The callbacks get this object's address, which is one reason a Connection can be neither
  // copied nor moved.
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Connection::OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
}

Connection::~Connection() {
  curl_multi_cleanup(multi_);
  curl_easy_cleanup(easy_);
}

// Makes a blocked curl_multi_poll return, or the next one if none is waiting, so Fetch reaches its
// should_abort check early. It is one of the few libcurl calls allowed from another thread during
// a transfer.
void Connection::Wake() { curl_multi_wakeup(multi_); }

std::string Connection::EffectiveUrl() const {
  char* url = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
  return url ? url : "";
}

FetchOutcome Connection::Fetch(const std::string& url, std::optional<std::uint64_t> first,
                               std::optional<std::uint64_t> last, const Sink& sink,
                               const std::function<bool()>& should_abort) {
  FetchOutcome outcome;
  // The handle and these members outlive a request, so each Fetch clears what the last one left.
  response_ = {};
  sink_ = &sink;
  sink_stopped_ = false;
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  const bool secure = url.rfind("https://", 0) == 0;
  // Set again for each request because the handle may last have served a URL of the other scheme.
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  std::string range;
  // With first 100 and last 199 this gives "100-199"; without last it gives "100-", meaning to the
  // end of the file.
  if (first) range = std::to_string(*first) + "-" + (last ? std::to_string(*last) : std::string());
  // A null pointer clears the range of the previous request; otherwise a full download would ask
  // for the old part again.
  curl_easy_setopt(easy_, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());

  curl_multi_add_handle(multi_, easy_);
  int running = 1;
  while (running) {
    if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
    if (!running) break;
    // Checked after each step, so an abort takes effect at the next wake-up, socket event or poll
    // timeout, the last being at most one second away.
    if (should_abort()) {
      outcome.aborted = true;
      break;
    }
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  outcome.code = CURLE_OK;
  if (!outcome.aborted) {
    int pending = 0;
    // The result must be read before the handle is removed below, because removal discards its
    // messages.
    while (CURLMsg* message = curl_multi_info_read(multi_, &pending)) {
      if (message->msg == CURLMSG_DONE) outcome.code = message->data.result;
    }
  }
  // Detaches the easy handle so the next Fetch can add it again; the open connection stays in the
  // multi handle's pool for reuse.
  curl_multi_remove_handle(multi_, easy_);
  if (outcome.code != CURLE_OK) outcome.error = curl_easy_strerror(outcome.code);
  outcome.response = response_;
  // libcurl reports a forbidden redirect scheme as an unsupported protocol. The 3xx status shows
  // that a redirect caused it, not the original URL.
  outcome.insecure_redirect = secure && outcome.code == CURLE_UNSUPPORTED_PROTOCOL && response_.status >= 300 &&
                              response_.status < 400;
  // A sink that stops also leaves CURLE_WRITE_ERROR in code, so callers need this flag to tell a
  // wanted stop from a failure.
  outcome.sink_stopped = sink_stopped_;
  sink_ = nullptr;
  return outcome;
}

std::size_t Connection::OnHeader(char* data, std::size_t size, std::size_t count, void* self_pointer) {
  auto* self = static_cast<Connection*>(self_pointer);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or an interim answer): forget the previous one's headers.
    self->response_ = {};
    const auto space = line.find(' ');
    // The three characters after the first space are the status: "HTTP/1.1 206 Partial Content"
    // gives 206. An unreadable status becomes 0.
    if (space != std::string_view::npos) self->response_.status = static_cast<long>(ParseNumber(line.substr(space + 1, 3)).value_or(0));
    return line.size();
  }
  const auto colon = line.find(':');
  // The blank line that ends the headers has no colon. It still has to be reported as consumed, or
  // libcurl would fail the transfer.
  if (colon == std::string_view::npos) return line.size();
  const std::string name = Trim(line.substr(0, colon));
  const std::string value = Trim(line.substr(colon + 1));
  auto& info = self->response_;
  // Header names are compared without case, as HTTP/2 servers send them in lower case.
  if (strcasecmp(name.c_str(), "Content-Length") == 0) info.content_length = ParseNumber(value);
  else if (strcasecmp(name.c_str(), "Content-Range") == 0) ParseContentRange(value, info);
  else if (strcasecmp(name.c_str(), "ETag") == 0) info.etag = value;
  else if (strcasecmp(name.c_str(), "Last-Modified") == 0) info.last_modified = value;
  return line.size();
}

std::size_t Connection::OnBody(char* data, std::size_t size, std::size_t count, void* self_pointer) {
  auto* self = static_cast<Connection*>(self_pointer);
  const std::size_t bytes = size * count;
  if (!self->sink_ || !(*self->sink_)(data, bytes, self->response_)) {
    self->sink_stopped_ = true;
    return bytes == 0 ? 1 : 0;  // anything other than `bytes` makes libcurl stop
  }
  return bytes;
}

}  // namespace teemo
