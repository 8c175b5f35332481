// The objects behind HINTERNET handles: a session (user agent, time-outs), a connection (host and
// port under a session) and a request (verb, path, headers, proxy, body, and the exchange that
// carries it). Each lives in the platform's handle table; a child keeps its parent alive. A
// request is used by one thread at a time, as WinHTTP's synchronous mode requires; another
// thread may only close it, which cancels the call under way.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "curl_exchange.h"
#include "win32/base.h"

namespace winhttp {

struct Timeouts {
  int resolve_ms = 0;
  int connect_ms = 60000;
  int send_ms = 30000;
  int receive_ms = 30000;
};

class Session final : public platform::HandleObject {
 public:
  explicit Session(std::string user_agent) : user_agent(std::move(user_agent)) {}
  std::string user_agent;
  Timeouts timeouts;
  std::optional<std::string> proxy;  // the session's named proxy, inherited by its requests
  std::string proxy_bypass;
};

class Connection final : public platform::HandleObject {
 public:
  Connection(std::shared_ptr<Session> session, std::string host, int port)
      : session(std::move(session)), host(std::move(host)), port(port) {}
  std::shared_ptr<Session> session;
  std::string host;
  int port;
};

class Request final : public platform::HandleObject {
 public:
  Request(std::shared_ptr<Connection> connection, std::string verb, std::string path, bool secure)
      : connection(std::move(connection)), verb(std::move(verb)), path(std::move(path)), secure(secure),
        timeouts(this->connection->session->timeouts),
        proxy(this->connection->session->proxy),
        proxy_bypass(this->connection->session->proxy_bypass) {}

  // What the exchange needs, from this request's settings and the body written so far.
  ExchangeSetup Setup() const;

  std::shared_ptr<Connection> connection;
  std::string verb;
  std::string path;
  bool secure;
  Timeouts timeouts;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value; in order of adding
  std::optional<std::string> proxy;                          // "host:port"; none: direct
  std::string proxy_bypass;                                  // curl's list form
  std::string proxy_user;
  std::string proxy_password;
  bool sent = false;
  std::string body;
  std::unique_ptr<CurlExchange> exchange;
  // Set by WinHttpCloseHandle from any thread: a call waiting on the exchange ends.
  std::atomic<bool> closed{false};
};

}  // namespace winhttp
