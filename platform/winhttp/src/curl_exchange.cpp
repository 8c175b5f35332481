/*
 * Runs one HTTP transfer in steps, turning libcurl's callbacks into calls that wait. Start
 * configures the easy handle and calls Drive until OnHeader has seen the final header block;
 * Available then calls Drive until OnBody has stored some bytes, and Read takes them out. The
 * callbacks run inside libcurl calls on the caller's thread, so the state they share with these
 * methods needs no lock; only the closed flag is set from elsewhere. An exchange is started once,
 * and Available and Read come after a successful Start.
 */
#include "curl_exchange.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "win32/system_root.h"
#include "winhttp.h"

namespace winhttp {
namespace {

// Body bytes held for the reader before the transfer pauses.
constexpr std::size_t kHoldLimit = 1024 * 1024;
constexpr long kMaxRedirects = 10;
// The longest single wait in Drive, and so roughly how late a closed handle or a stall is noticed.
constexpr int kPollMs = 100;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The name must be followed directly by a colon, so "Accept" does not match "Accept-Language: en".
bool HasHeader(const std::vector<std::string>& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return StartsWithNoCase(line, name) && line.size() > name.size() && line[name.size()] == ':';
  });
}

// Settings shared by the probe and the exchange: TLS verified against the machine's trusted
// authorities, the request's proxy (and nothing from the environment), the connect limit.
void ApplyCommon(CURL* easy, const ExchangeSetup& setup) {
  curl_easy_setopt(easy, CURLOPT_URL, setup.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which would not suit a process with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const auto ca_file = platform::SystemRoot::Get().TrustedCaFile()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file->c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, setup.user_agent.c_str());
  if (setup.proxy) {
    const std::string proxy = setup.proxy->find("://") == std::string::npos ? "http://" + *setup.proxy : *setup.proxy;
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, setup.proxy_bypass.c_str());
    if (!setup.proxy_user.empty()) curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, setup.proxy_user.c_str());
    if (!setup.proxy_password.empty()) curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, setup.proxy_password.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
  if (setup.connect_timeout_ms > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(setup.connect_timeout_ms));
}

}  // namespace

DWORD ErrorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_WINHTTP_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return ERROR_WINHTTP_SECURE_FAILURE;
    // A redirect to a scheme outside the allowed list ends with this code, hence its place beside
    // the redirect limit.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_WINHTTP_REDIRECT_FAILED;
    case CURLE_URL_MALFORMAT:
      return ERROR_WINHTTP_INVALID_URL;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    default:
      return ERROR_WINHTTP_CONNECTION_ERROR;
  }
}

CurlExchange::CurlExchange() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}

CurlExchange::~CurlExchange() {
  // The easy handle has to leave the multi handle before either is cleaned up, and the header list
  // goes last because the easy handle refers to it until then.
  if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
  if (easy_) curl_easy_cleanup(easy_);
  if (multi_) curl_multi_cleanup(multi_);
  curl_slist_free_all(header_list_);
}

// Uses an easy handle of its own, so no exchange's state is touched. CURLOPT_CONNECT_ONLY stops
// after the proxy and TLS steps, before any request is sent.
DWORD CurlExchange::Probe(const ExchangeSetup& setup) {
  CURL* easy = curl_easy_init();
  if (!easy) return ERROR_WINHTTP_INTERNAL_ERROR;
  ApplyCommon(easy, setup);
  curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
  const CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return ErrorFromCurl(code);
}

void CurlExchange::Configure(const ExchangeSetup& setup) {
  ApplyCommon(easy_, setup);
  // What the caller added goes as given; libcurl's own extras that WinHTTP would not send are
  // removed. An empty value goes as an empty header.
  for (const std::string& line : setup.header_lines) {
    const auto colon = line.find(':');
    // libcurl reads "Name:" as an order to drop the header and "Name;" as a header with no value,
    // so "X-Test: " is passed on as "X-Test;".
    const bool empty_value = line.find_first_not_of(' ', colon + 1) == std::string::npos;
    header_list_ = curl_slist_append(header_list_, empty_value ? (line.substr(0, colon) + ";").c_str() : line.c_str());
  }
  for (const char* name : {"Accept", "Content-Type", "Expect"})
    if (!HasHeader(setup.header_lines, name)) header_list_ = curl_slist_append(header_list_, (std::string(name) + ":").c_str());
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

  // Kept in a member because CURLOPT_POSTFIELDS stores only the pointer; the bytes must stay in
  // place for the whole transfer.
  body_ = setup.body;
  if (setup.verb == "GET") {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else if (setup.verb == "POST") {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
  } else {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, setup.verb.c_str());
  }
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, setup.secure ? "https" : "http,https");
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlExchange::OnHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlExchange::OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  receive_timeout_ms_ = setup.receive_timeout_ms;
  closed_ = setup.closed;
}

DWORD CurlExchange::Start(const ExchangeSetup& setup) {
  if (!easy_ || !multi_) return ERROR_WINHTTP_INTERNAL_ERROR;
  Configure(setup);
  curl_multi_add_handle(multi_, easy_);
  last_activity_ = std::chrono::steady_clock::now();
  if (const DWORD error = Drive([this] { return headers_done_; }); error != 0) return error;
  if (headers_done_) return 0;
  // The transfer ended before OnHeader saw a final header block. A failure gives its own error, a
  // missing status gives an invalid response, and otherwise the last block received stands as the
  // response.
  if (result_ != CURLE_OK) return ErrorFromCurl(result_);
  if (status_ == 0) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  headers_done_ = true;
  return 0;
}

DWORD CurlExchange::Available(std::size_t& bytes) {
  // Held bytes are handed out first, so a transfer that broke off reports its error only after the
  // reader has drained what had arrived.
  bytes = held_.size() - held_offset_;
  if (bytes > 0) return 0;
  if (paused_) {
    // Cleared before resuming: Drive returns at once while it is set, and curl_easy_pause may
    // itself call OnBody with the data refused earlier.
    paused_ = false;
    curl_easy_pause(easy_, CURLPAUSE_CONT);
  }
  // The receive limit counts from the call on, as each of WinHTTP's receiving calls has its own.
  last_activity_ = std::chrono::steady_clock::now();
  if (const DWORD error = Drive([this] { return held_.size() > held_offset_; }); error != 0) return error;
  bytes = held_.size() - held_offset_;
  if (bytes > 0 || result_ == CURLE_OK) return 0;
  return ErrorFromCurl(result_);
}

// Never waits: it returns 0 when nothing is held, which does not by itself mean the end of the
// body. Available tells the two apart.
std::size_t CurlExchange::Read(void* out, std::size_t size) {
  const std::size_t count = std::min(size, held_.size() - held_offset_);
  std::memcpy(out, held_.data() + held_offset_, count);
  held_offset_ += count;
  // The buffer is emptied only once fully read; until then the offset marks what is consumed,
  // which avoids moving the rest on each small read.
  if (held_offset_ == held_.size()) {
    held_.clear();
    held_offset_ = 0;
  }
  return count;
}

template <class Ready>
DWORD CurlExchange::Drive(Ready ready) {
  while (!ready() && !ended_ && !paused_) {
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      // The multi handle carries a single transfer, so a DONE message is about this one.
      if (message->msg != CURLMSG_DONE) continue;
      ended_ = true;
      result_ = message->data.result;
    }
    if (ready() || ended_ || paused_) break;
    // Another thread closing the request's handle ends a wait, as WinHTTP does.
    if (closed_ && closed_->load()) return ERROR_WINHTTP_OPERATION_CANCELLED;
    curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    // Until the headers are in, the connect limit applies on top of the receive limit.
    if (receive_timeout_ms_ > 0) {
      // Measured from the last header or body callback, not from the start: with a limit of 30000,
      // a body that brings some bytes every 20 seconds never times out.
      const auto idle = std::chrono::steady_clock::now() - last_activity_;
      if (idle > std::chrono::milliseconds(receive_timeout_ms_)) return ERROR_WINHTTP_TIMEOUT;
    }
  }
  return 0;
}

std::size_t CurlExchange::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* exchange = static_cast<CurlExchange*>(self);
  const std::string_view line(data, size * count);
  exchange->last_activity_ = std::chrono::steady_clock::now();
  if (StartsWithNoCase(line, "HTTP/")) {
    // A new response of the redirect chain (or after an interim one): its block replaces the last.
    exchange->headers_.clear();
    exchange->has_location_ = false;
    const auto blank = line.find(' ');
    // In "HTTP/1.1 200 OK" the blank is at 8, so the three characters from 9 give 200. A line
    // without a blank gives 0.
    exchange->status_ = blank == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
  } else if (StartsWithNoCase(line, "Location:")) {
    exchange->has_location_ = true;
  }
  exchange->headers_.append(line);
  // A blank line closes a block, but only a final one counts: a 100 is interim, and a 302 with a
  // Location is about to be followed. A 304 without a Location is final.
  if ((line == "\r\n" || line == "\n") && exchange->status_ >= 200 &&
      !(exchange->status_ >= 300 && exchange->status_ < 400 && exchange->has_location_))
    exchange->headers_done_ = true;
  return size * count;
}

std::size_t CurlExchange::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* exchange = static_cast<CurlExchange*>(self);
  const std::size_t bytes = size * count;
  exchange->last_activity_ = std::chrono::steady_clock::now();
  if (!exchange->headers_done_) return bytes;  // the body of a response that is not the final one
  // Tested before appending, so the buffer may pass the limit by one chunk. libcurl keeps the
  // refused chunk and delivers it again after the resume in Available.
  if (exchange->held_.size() - exchange->held_offset_ >= kHoldLimit) {
    exchange->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  exchange->held_.append(data, bytes);
  return bytes;
}

}  // namespace winhttp
