// A small HTTPS server on 127.0.0.1 for the answers the test back end does not give: GET pages
// with a chosen Content-Type (charset) and body (HTML pages cut short). Uses its own test CA,
// trusted in the current system root. Counts the requests per path. Owns its listening thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace backend {
class TestCa;
}

namespace http_test {

class PageServer final {
 public:
  PageServer();
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  void SetPage(const std::string& path, std::string content_type, std::string body);
  std::string Url(const std::string& path) const;
  int Requests(const std::string& path) const;

 private:
  struct Page {
    std::string content_type;
    std::string body;
  };

  std::unique_ptr<backend::TestCa> ca_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::map<std::string, int> requests_;
};

}  // namespace http_test
