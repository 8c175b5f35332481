/*
 * Gathers a request's settings and those of its parent connection and session into the plain
 * values an exchange runs on.
 */
#include "internet_handles.h"

namespace winhttp {

ExchangeSetup Request::Setup() const {
  ExchangeSetup setup;
  setup.verb = verb;
  setup.url = (secure ? "https://" : "http://") + connection->host + ":" + std::to_string(connection->port) + path;
  setup.secure = secure;
  setup.user_agent = connection->session->user_agent;
  for (const auto& [name, value] : headers) setup.header_lines.push_back(name + ": " + value);
  setup.body = body;
  setup.proxy = proxy;
  setup.proxy_bypass = proxy_bypass;
  setup.proxy_user = proxy_user;
  setup.proxy_password = proxy_password;
  // The exchange has one limit for both steps: 5000 to resolve and 60000 to connect give 65000.
  if (timeouts.connect_ms > 0) setup.connect_timeout_ms = timeouts.connect_ms + std::max(timeouts.resolve_ms, 0);
  setup.receive_timeout_ms = std::max(timeouts.receive_ms, 0);
  // Points into this request, which must outlive the exchange.
  setup.closed = &closed;
  return setup;
}

}  // namespace winhttp
