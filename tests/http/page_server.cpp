/*
 * Serves fixed pages over HTTPS on a loopback port from a listening thread of its own. The
 * constructor makes the certificate, has it trusted, installs one handler for every GET path and
 * returns only when the server runs, so Url works straight away. The handler and the test thread
 * share the page and count maps under one mutex, so pages may be set or replaced while requests
 * arrive.
 */
#include "page_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "backend/test_ca.h"

namespace http_test {

PageServer::PageServer()
    : ca_(std::make_unique<backend::TestCa>()),
      server_(std::make_unique<httplib::SSLServer>(ca_->ServerCertificate(), ca_->ServerKey())) {
  if (!server_->is_valid()) throw std::runtime_error("page server: TLS set-up failed");
  ca_->TrustInSystemRoot();
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    // Counted before the look-up, so a request that ends in 404 counts too.
    ++requests_[request.path];
    const auto page = pages_.find(request.path);
    if (page == pages_.end()) {
      response.status = 404;
      return;
    }
    response.set_content(page->second.body, page->second.content_type);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("page server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PageServer::~PageServer() {
  // Makes listen_after_bind return; without it the join would wait for ever.
  server_->stop();
  thread_.join();
}

void PageServer::SetPage(const std::string& path, std::string content_type, std::string body) {
  std::lock_guard lock(mutex_);
  pages_[path] = Page{std::move(content_type), std::move(body)};
}

std::string PageServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int PageServer::Requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

}  // namespace http_test
