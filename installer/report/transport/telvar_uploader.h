// The uploaders of analytics requests. TelvarUploader::Upload sends one framed payload to the
// collector and collects its answer. TcpUploader is the working one (one TCP connection per
// event); HttpUploader has no transport and fails every upload. Uploaders hold no state and are
// owned through shared pointers made for the concrete class; they run on upload-pool workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Largest collector answer taken in; the collector's answers are a few hundred bytes.
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

class TelvarUploader {
 public:
  virtual bool Upload(const std::string& host, std::uint16_t port, const std::string& payload,
                      std::string& answer) = 0;

 protected:
  ~TelvarUploader() = default;
};

class TcpUploader final : public TelvarUploader {
 public:
  bool Upload(const std::string& host, std::uint16_t port, const std::string& payload, std::string& answer) override;
};

class HttpUploader final : public TelvarUploader {
 public:
  bool Upload(const std::string&, std::uint16_t, const std::string&, std::string&) override { return false; }
};
