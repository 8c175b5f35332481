// The WinHTTP calls over the handle objects and the libcurl exchange.
#include "winhttp.h"

#include <strings.h>

#include <algorithm>
#include <cwchar>

#include "internet_handles.h"
#include "proxy_config.h"
#include "url_cracker.h"
#include "win32/wide.h"

namespace {

using winhttp::Connection;
using winhttp::Request;
using winhttp::Session;

using platform::Fail;

// A length of 0 or -1 means that the text ends at its terminator; another length is an exact count
// of characters, and the text then needs no terminator. Null gives an empty string.
std::wstring Text(LPCWSTR text, DWORD length) {
  if (!text) return {};
  return length == static_cast<DWORD>(-1) || length == 0 ? std::wstring(text) : std::wstring(text, length);
}

// "host:port", the first of a WinHTTP proxy list ("a:1;b:2", entries possibly "scheme=host").
std::string FirstProxy(const std::wstring& list) {
  // Traced for "http=a:1;https=b:2": the cut at the first ";" or space leaves "http=a:1", and
  // dropping everything through "=" leaves "a:1".
  std::string proxy = platform::WideToUtf8(list);
  proxy = proxy.substr(0, proxy.find_first_of("; "));
  if (const auto equals = proxy.find('='); equals != std::string::npos) proxy = proxy.substr(equals + 1);
  return proxy;
}

// A copy in GlobalAlloc memory that passes to the caller, who releases it with GlobalFree. Empty
// text becomes null, which is how the proxy structures say "not set"; a failed allocation also
// gives null.
LPWSTR GlobalString(const std::wstring& text) {
  if (text.empty()) return nullptr;
  auto* copy = static_cast<LPWSTR>(GlobalAlloc(GPTR, (text.size() + 1) * sizeof(wchar_t)));
  if (copy) std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Copies `value` into a caller's component buffer, or points into `url` when there is none.
bool FillComponent(const std::wstring& value, LPCWSTR url, std::size_t offset, LPWSTR& buffer, DWORD& length) {
  // A length of zero on entry means that the caller does not want this component; buffer and
  // length stay untouched.
  if (length == 0) return true;
  if (!buffer) {
    // No copy is made here: the pointer leads into the caller's own URL, lives only as long as
    // that does, and has no terminator at the component's end, so the length must be used.
    buffer = const_cast<LPWSTR>(url + offset);
    length = static_cast<DWORD>(value.size());
    return true;
  }
  // Equality is also too small because of the terminator: a host of 4 characters needs a length of
  // 5. On failure the length becomes that needed size with the terminator counted; on success it
  // excludes it.
  if (length <= value.size()) {
    length = static_cast<DWORD>(value.size() + 1);
    return false;
  }
  std::wmemcpy(buffer, value.c_str(), value.size() + 1);
  length = static_cast<DWORD>(value.size());
  return true;
}

// Applies one "Name: value" line to the request's header list, with names compared without regard
// to case. Returns false for a line with no name or no colon, without setting an error itself, and
// for a header that exists under ADD_IF_NEW, with the error set. AddHeaders relies on that
// difference.
bool SetHeader(Request& request, const std::wstring& line, DWORD modifiers) {
  const auto colon = line.find(L':');
  if (colon == std::wstring::npos || colon == 0) return false;
  std::string name = platform::WideToUtf8(line.substr(0, colon));
  std::wstring raw_value = line.substr(colon + 1);
  // Blanks after the colon are dropped, those at the end are kept. A value of blanks only counts
  // as empty, which under REPLACE asks for removal.
  const auto first = raw_value.find_first_not_of(L" \t");
  std::string value = first == std::wstring::npos ? std::string() : platform::WideToUtf8(raw_value.substr(first));
  // The loop runs to the end without stopping, so with repeated headers the last one is the one
  // that gets merged, replaced or removed.
  auto existing = request.headers.end();
  for (auto it = request.headers.begin(); it != request.headers.end(); ++it)
    if (strcasecmp(it->first.c_str(), name.c_str()) == 0) existing = it;
  if (existing == request.headers.end()) {
    // Removing a header that is not there is a success that adds nothing; without this test an
    // empty header would be added.
    if (!(modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) || !value.empty()) request.headers.emplace_back(name, value);
    return true;
  }
  // The flags are tested in a fixed order, and the first that is set wins: add-if-new, semicolon,
  // comma, replace. With none of them an existing name gets a second entry. For example "a" merged
  // with "b" under the comma flag becomes "a, b".
  if (modifiers & WINHTTP_ADDREQ_FLAG_ADD_IF_NEW) return Fail(ERROR_WINHTTP_HEADER_ALREADY_EXISTS, false);
  if (modifiers & WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON) existing->second += "; " + value;
  else if (modifiers & WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA) existing->second += ", " + value;
  else if (modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) {
    if (value.empty()) request.headers.erase(existing);
    else existing->second = value;
  } else request.headers.emplace_back(name, value);
  return true;
}

// Feeds each CRLF-separated line to SetHeader and stops at the first that fails. Lines before it
// have already been applied and stay in the request.
bool AddHeaders(Request& request, const std::wstring& text, DWORD modifiers) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(start, end - start);
    // Steps over the CRLF. After a last line without one this lands beyond the text, which ends
    // the loop: "A: 1\r\nB: 2" has 10 characters, and start goes 0, 6, 12.
    start = end + 2;
    // A closing CRLF or a doubled one leaves an empty line, which is not an error.
    if (line.empty()) continue;
    if (!SetHeader(request, line, modifiers)) {
      if (GetLastError() != ERROR_WINHTTP_HEADER_ALREADY_EXISTS) SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  return true;
}

// Hands text out under WinHTTP's length convention, counted in bytes and not in characters.
// `length` must not be null, which the caller checks. For "200" the call needs room for four
// characters, and on success reports the bytes of three, as the terminator is written but not
// counted.
BOOL CopyOut(const std::wstring& text, LPVOID buffer, LPDWORD length) {
  const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  // A null buffer is the usual first call that asks for the size, so it takes the same way out as
  // a buffer that is too small.
  if (!buffer || *length < needed) {
    *length = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::wmemcpy(static_cast<LPWSTR>(buffer), text.c_str(), text.size() + 1);
  *length = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  return TRUE;
}

}  // namespace

// Creates the session that later handles hang from. Only the named-proxy access type reads the two
// proxy arguments, and it insists on a non-empty proxy; other types leave the session's proxy as
// constructed. The list is reduced to its first entry here, so later code deals with a single
// "host:port".
HINTERNET WinHttpOpen(LPCWSTR agent, DWORD access_type, LPCWSTR proxy, LPCWSTR proxy_bypass, DWORD) {
  auto session = std::make_shared<Session>(platform::WideToUtf8(agent ? agent : L""));
  if (access_type == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    if (!proxy || !*proxy) return Fail(ERROR_INVALID_PARAMETER, nullptr);
    session->proxy = FirstProxy(proxy);
    session->proxy_bypass = winhttp::BypassListForCurl(proxy_bypass ? proxy_bypass : L"");
  }
  return platform::RegisterHandle(session);
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
  if (!handle) return Fail(ERROR_INVALID_HANDLE);
  // A call on the request in another thread ends with ERROR_WINHTTP_OPERATION_CANCELLED.
  if (auto request = std::dynamic_pointer_cast<Request>(platform::LookupHandle(handle))) request->closed = true;
  // The flag above has to be set first: once the handle is closed it can no longer be looked up to
  // reach the request.
  return CloseHandle(handle);
}

// Works on a session or a request handle; a connection is refused as the wrong type. The values
// are checked before the lookup, so a bad one changes nothing.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolve_ms, int connect_ms, int send_ms, int receive_ms) {
  for (const int value : {resolve_ms, connect_ms, send_ms, receive_ms})
    if (value < -1) return Fail(ERROR_INVALID_PARAMETER);
  // -1 is "no limit", like 0.
  const winhttp::Timeouts timeouts{std::max(resolve_ms, 0), std::max(connect_ms, 0), std::max(send_ms, 0),
                                   std::max(receive_ms, 0)};
  auto object = platform::LookupHandle(handle);
  if (auto session = std::dynamic_pointer_cast<Session>(object)) session->timeouts = timeouts;
  else if (auto request = std::dynamic_pointer_cast<Request>(object)) {
    request->timeouts = timeouts;
    // A running exchange has already been started with the older values, so the receive limit is
    // passed on to it directly. The other three are only stored in the request.
    if (request->exchange) request->exchange->SetReceiveTimeout(timeouts.receive_ms);
  } else return Fail(object ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
  return TRUE;
}

// Splits a URL into the caller's component structure. The length fields are both input and output:
// on entry they say which parts are wanted and how large the buffers are, on return how long the
// parts are or how much room they need. Whatever CrackUrl refuses, a bad port included, is
// reported with the same error.
BOOL WinHttpCrackUrl(LPCWSTR url, DWORD url_length, DWORD, LPURL_COMPONENTS components) {
  if (!url || !components) return Fail(ERROR_INVALID_PARAMETER);
  const std::wstring text = Text(url, url_length);
  const auto cracked = winhttp::CrackUrl(text);
  if (!cracked) return Fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  // Read before any length is rewritten. When the caller does not ask for the extra part, it stays
  // attached to the path: "/a?b" comes back whole instead of as "/a" and "?b".
  const bool split_extra = components->dwExtraInfoLength != 0;
  const std::wstring path = split_extra ? cracked->path : cracked->path + cracked->extra;
  const auto offset_of = [&](const std::wstring& part) {
    // The search begins after "://", so a host named like the scheme is not found inside the
    // scheme itself.
    const auto at = text.find(part, cracked->scheme.size() + 3);
    return at == std::wstring::npos ? text.size() : at;
  };
  // The results are gathered with &= and not with &&, so that one short buffer does not stop the
  // rest: a single failed call tells the caller the needed size of each part that did not fit.
  bool fits = FillComponent(cracked->scheme, url, 0, components->lpszScheme, components->dwSchemeLength);
  fits &= FillComponent(cracked->host, url, offset_of(cracked->host), components->lpszHostName,
                        components->dwHostNameLength);
  fits &= FillComponent(cracked->user, url, offset_of(cracked->user), components->lpszUserName,
                        components->dwUserNameLength);
  fits &= FillComponent(cracked->password, url, offset_of(cracked->password), components->lpszPassword,
                        components->dwPasswordLength);
  fits &= FillComponent(path, url, offset_of(path), components->lpszUrlPath, components->dwUrlPathLength);
  if (split_extra)
    fits &= FillComponent(cracked->extra, url, offset_of(cracked->extra), components->lpszExtraInfo,
                          components->dwExtraInfoLength);
  components->nScheme = cracked->scheme_number;
  // CrackUrl accepts ports from 1 to 65535 only, so the narrowing loses nothing. Scheme and port
  // are filled in even when a buffer was too small.
  components->nPort = static_cast<INTERNET_PORT>(cracked->port);
  return fits ? TRUE : Fail(ERROR_INSUFFICIENT_BUFFER);
}

// Ties a server name and port to a session. The port is taken as given; INTERNET_DEFAULT_PORT is
// allowed and is resolved in WinHttpOpenRequest, where the secure flag is known.
HINTERNET WinHttpConnect(HINTERNET session_handle, LPCWSTR server, INTERNET_PORT port, DWORD) {
  auto session = platform::LookupHandleAs<Session>(session_handle);
  if (!session) return nullptr;
  if (!server || !*server) return Fail(ERROR_WINHTTP_INVALID_URL, nullptr);
  return platform::RegisterHandle(std::make_shared<Connection>(session, platform::WideToUtf8(server), port));
}

HINTERNET WinHttpOpenRequest(HINTERNET connection_handle, LPCWSTR verb, LPCWSTR object_name, LPCWSTR, LPCWSTR,
                             LPCWSTR*, DWORD flags) {
  auto connection = platform::LookupHandleAs<Connection>(connection_handle);
  if (!connection) return nullptr;
  const bool secure = (flags & WINHTTP_FLAG_SECURE) != 0;
  if (connection->port == INTERNET_DEFAULT_PORT)
    connection->port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  // A missing or empty object name means the root, and a relative one gets its leading slash:
  // "a/b" becomes "/a/b". The empty case must be settled first, because front() needs at least one
  // character.
  std::string path = object_name && *object_name ? platform::WideToUtf8(object_name) : "/";
  if (path.front() != '/') path.insert(0, "/");
  return platform::RegisterHandle(
      std::make_shared<Request>(connection, platform::WideToUtf8(verb && *verb ? verb : L"GET"), path, secure));
}

// Can be called repeatedly before the send; each call edits the same header list under its own
// modifiers. A failure in the middle keeps the lines already applied.
BOOL WinHttpAddRequestHeaders(HINTERNET request_handle, LPCWSTR headers, DWORD length, DWORD modifiers) {
  auto request = platform::LookupHandleAs<Request>(request_handle);
  if (!request) return FALSE;
  if (!headers) return Fail(ERROR_INVALID_PARAMETER);
  return AddHeaders(*request, Text(headers, length), modifiers) ? TRUE : FALSE;
}

// Supports the proxy, which a session or a request can carry, and the proxy credentials, which
// only a request can. A buffer holding the proxy structure is measured in bytes, while a
// credential's length goes through Text and so counts characters, with 0 meaning up to the
// terminator.
BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  auto object = platform::LookupHandle(handle);
  if (!object) return FALSE;
  auto request = std::dynamic_pointer_cast<Request>(object);
  auto session = std::dynamic_pointer_cast<Session>(object);
  switch (option) {
    case WINHTTP_OPTION_PROXY: {
      if (!buffer || length < sizeof(WINHTTP_PROXY_INFO)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      if (!request && !session) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      const auto* info = static_cast<const WINHTTP_PROXY_INFO*>(buffer);
      // Left without a value for the no-proxy type, so that storing it clears a proxy set earlier.
      // Everything is checked and converted before the first assignment, which keeps the old
      // settings intact on failure.
      std::optional<std::string> proxy;
      std::string bypass;
      if (info->dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        if (!info->lpszProxy || !*info->lpszProxy) return Fail(ERROR_INVALID_PARAMETER);
        proxy = FirstProxy(info->lpszProxy);
        bypass = winhttp::BypassListForCurl(info->lpszProxyBypass ? info->lpszProxyBypass : L"");
      } else if (info->dwAccessType != WINHTTP_ACCESS_TYPE_NO_PROXY) {
        return Fail(ERROR_INVALID_PARAMETER);
      }
      if (request) {
        request->proxy = proxy;
        request->proxy_bypass = bypass;
      } else {
        session->proxy = proxy;
        session->proxy_bypass = bypass;
      }
      return TRUE;
    }
    case WINHTTP_OPTION_PROXY_USERNAME:
    case WINHTTP_OPTION_PROXY_PASSWORD: {
      if (!request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      const std::string value = platform::WideToUtf8(Text(static_cast<LPCWSTR>(buffer), length));
      (option == WINHTTP_OPTION_PROXY_USERNAME ? request->proxy_user : request->proxy_password) = value;
      return TRUE;
    }
    default:
      return Fail(ERROR_WINHTTP_INVALID_OPTION);
  }
}

// Prepares a request without waiting for a response: adds the headers, stores the first part of
// the body and probes the setup. The exchange is started in WinHttpReceiveResponse, once the body
// is complete. The order of calls is send, any number of writes, receive, then queries and reads.
BOOL WinHttpSendRequest(HINTERNET request_handle, LPCWSTR headers, DWORD headers_length, LPVOID optional,
                        DWORD optional_length, DWORD, DWORD_PTR) {
  auto request = platform::LookupHandleAs<Request>(request_handle);
  if (!request) return FALSE;
  if (headers && !AddHeaders(*request, Text(headers, headers_length), WINHTTP_ADDREQ_FLAG_ADD)) return FALSE;
  // Drops the exchange of an earlier send. WinHttpWriteData and WinHttpReceiveResponse both refuse
  // to work while one exists, so without this a request handle could not be used again.
  request->exchange.reset();
  // The bytes are copied, so the caller may release its buffer as soon as the call returns.
  request->body.assign(optional ? static_cast<const char*>(optional) : "", optional ? optional_length : 0);
  request->sent = false;
  // `sent` was cleared beforehand and becomes true only after a clean probe, so a failed send
  // leaves writing and receiving refused.
  if (const DWORD error = winhttp::CurlExchange::Probe(request->Setup()); error != 0) return Fail(error);
  request->sent = true;
  return TRUE;
}

BOOL WinHttpWriteData(HINTERNET request_handle, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written) {
  auto request = platform::LookupHandleAs<Request>(request_handle);
  if (!request) return FALSE;
  // Writing is allowed only between a successful send and the receive; after that the body has
  // been handed to the exchange.
  if (!request->sent || request->exchange) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (!buffer && bytes_to_write > 0) return Fail(ERROR_INVALID_PARAMETER);
  // Data is collected in memory and not transmitted here, which is why the count reported is the
  // full count asked for.
  request->body.append(static_cast<const char*>(buffer), bytes_to_write);
  if (bytes_written) *bytes_written = bytes_to_write;
  return TRUE;
}

BOOL WinHttpReceiveResponse(HINTERNET request_handle, LPVOID) {
  auto request = platform::LookupHandleAs<Request>(request_handle);
  if (!request) return FALSE;
  if (!request->sent || request->exchange) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  auto exchange = std::make_unique<winhttp::CurlExchange>();
  // The exchange is built in a local and moved into the request only when Start succeeds. On
  // failure it is destroyed, and clearing `sent` means that the caller has to send again before
  // another receive.
  if (const DWORD error = exchange->Start(request->Setup()); error != 0) {
    request->sent = false;
    return Fail(error);
  }
  request->exchange = std::move(exchange);
  return TRUE;
}

// Serves two pieces of information, the raw header block and the status code, both as text through
// CopyOut. A caller usually asks twice: first with a null buffer to learn the byte count, then
// with a buffer of that size. Other levels are reported as a header not found.
BOOL WinHttpQueryHeaders(HINTERNET request_handle, DWORD info_level, LPCWSTR, LPVOID buffer, LPDWORD buffer_length,
                         LPDWORD) {
  auto request = platform::LookupHandleAs<Request>(request_handle);
  if (!request) return FALSE;
  if (!buffer_length) return Fail(ERROR_INVALID_PARAMETER);
  if (!request->exchange) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  switch (info_level) {
    case WINHTTP_QUERY_RAW_HEADERS_CRLF:
      return CopyOut(platform::Utf8ToWide(request->exchange->RawHeaders()), buffer, buffer_length);
    case WINHTTP_QUERY_STATUS_CODE:
      return CopyOut(std::to_wstring(request->exchange->Status()), buffer, buffer_length);
    default:
      return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
  }
}

BOOL WinHttpQueryDataAvailable(HINTERNET request_handle, LPDWORD bytes_available) {
  auto request = platform::LookupHandleAs<Request>(request_handle);
  if (!request) return FALSE;
  if (!request->exchange) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  std::size_t available = 0;
  if (const DWORD error = request->exchange->Available(available); error != 0) return Fail(error);
  // Capped at the largest DWORD, because a plain cast of a larger 64-bit count would wrap to a
  // small number.
  if (bytes_available) *bytes_available = static_cast<DWORD>(std::min<std::size_t>(available, 0xFFFFFFFFu));
  return TRUE;
}

BOOL WinHttpReadData(HINTERNET request_handle, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read) {
  auto request = platform::LookupHandleAs<Request>(request_handle);
  if (!request) return FALSE;
  if (!request->exchange) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (!buffer && bytes_to_read > 0) return Fail(ERROR_INVALID_PARAMETER);
  std::size_t available = 0;
  // Read returns a bare count with no room for an error, so a failed transfer is detected through
  // Available first; otherwise it could look like a short read.
  if (const DWORD error = request->exchange->Available(available); error != 0) return Fail(error);
  const std::size_t read = request->exchange->Read(buffer, bytes_to_read);
  if (bytes_read) *bytes_read = static_cast<DWORD>(read);
  return TRUE;
}

// The three strings are separate GlobalAlloc blocks that the caller must free; a setting that is
// empty arrives as a null pointer.
BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
  if (!config) return Fail(ERROR_INVALID_PARAMETER);
  const winhttp::UserProxyConfig user = winhttp::ReadUserProxyConfig();
  config->fAutoDetect = user.auto_detect ? TRUE : FALSE;
  config->lpszAutoConfigUrl = GlobalString(user.auto_config_url);
  config->lpszProxy = GlobalString(user.proxy);
  config->lpszProxyBypass = GlobalString(user.bypass);
  return TRUE;
}

// Answers from the discovery setting alone: the session is only checked to be valid, and the URL
// only to be present, so the answer does not vary with either. At least one of the two discovery
// flags is required, and the script flag needs a script address with it.
BOOL WinHttpGetProxyForUrl(HINTERNET session_handle, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                           WINHTTP_PROXY_INFO* proxy_info) {
  if (!platform::LookupHandleAs<Session>(session_handle)) return FALSE;
  if (!url || !options || !proxy_info ||
      !(options->dwFlags & (WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL)))
    return Fail(ERROR_INVALID_PARAMETER);
  if ((options->dwFlags & WINHTTP_AUTOPROXY_CONFIG_URL) && (!options->lpszAutoConfigUrl || !*options->lpszAutoConfigUrl))
    return Fail(ERROR_INVALID_PARAMETER);
  const auto proxy = winhttp::DiscoverProxy();
  if (!proxy) return Fail(ERROR_WINHTTP_AUTODETECTION_FAILED);
  // An empty answer is a direct connection, not a failure: it gives the no-proxy type and, through
  // GlobalString, a null proxy string. A missing answer has already returned above.
  proxy_info->dwAccessType = proxy->empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  proxy_info->lpszProxy = GlobalString(*proxy);
  proxy_info->lpszProxyBypass = nullptr;
  return TRUE;
}
