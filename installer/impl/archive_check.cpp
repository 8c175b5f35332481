#include "impl/archive_check.h"

#include <system_error>

#include "common/base/md5.h"

ArchiveCheck::ArchiveCheck(std::wstring archive, std::wstring held)
    : archive_(std::move(archive)), held_path_(std::move(held)), hold_(archive_, held_path_) {
  if (!hold_.Held()) return;
  try {
    digest_ = std::thread([this] { md5_ = Md5File(held_path_); });
  } catch (const std::system_error&) {
    // No thread to spare: Md5 computes it on the caller's thread.
  }
}

ArchiveCheck::~ArchiveCheck() {
  if (digest_.joinable()) digest_.join();
}

const std::string& ArchiveCheck::Md5() {
  if (digest_.joinable())
    digest_.join();
  else if (md5_.empty() && hold_.Held())
    md5_ = Md5File(held_path_);
  return md5_;
}
