/*
 * Looks up request headers, hands out scripted replies in first-in, first-out order, and builds
 * the misbehaving replies as plain values.
 */
#include "backend/post_service.h"

#include <algorithm>
#include <cctype>

namespace backend {

std::string PostRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // The sizes are compared first because this form of std::equal would otherwise read past a
    // shorter `name`.
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return {};
}

std::optional<PostReply> ScriptedReplies::Take() {
  if (replies_.empty()) return std::nullopt;
  PostReply reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

namespace hostile {

PostReply Status(int status) { return PostReply{status, "{\"error\":\"scripted\"}", 0}; }

// Breaks off right after a key's colon, so a parser meets the end of input where a value is due.
PostReply Malformed() { return PostReply{200, "{\"queue\":[{\"items\":[{\"fieldS\":", 0}; }

PostReply DeeplyNested(std::size_t depth) { return PostReply{200, std::string(depth, '[') + std::string(depth, ']'), 0}; }

// `bytes` counts the padding alone; the wrapper adds 14 more, so 100 gives a body of 114.
PostReply Oversize(std::size_t bytes) {
  return PostReply{200, "{\"padding\":\"" + std::string(bytes, 'x') + "\"}", 0};
}

PostReply Dripped(PostReply reply, std::uint64_t bytes_per_second) {
  reply.bytes_per_second = bytes_per_second;
  return reply;
}

}  // namespace hostile
}  // namespace backend
