#include "impl/archive_check.h"

#include <bit7z/bit7z.hpp>

#include <system_error>

#include "common/base/file_helper.h"
#include "common/base/md5.h"

ArchiveCheck::ArchiveCheck(std::wstring archive, std::wstring held, std::optional<UnpackAhead> ahead)
    : archive_(std::move(archive)), held_path_(std::move(held)), hold_(archive_, held_path_), ahead_(std::move(ahead)) {
  if (!hold_.Held()) return;
  try {
    digest_ = std::thread([this] {
      md5_ = Md5File(held_path_);
      UnpackStaged();
    });
  } catch (const std::system_error&) {
    // No thread to spare: Md5 computes the digest on the caller's thread, and nothing goes ahead.
    ahead_.reset();
  }
}

ArchiveCheck::~ArchiveCheck() {
  if (digest_.joinable()) digest_.join();
  if (ahead_ && FileExists(ahead_->folder)) DeleteDirectoryTree(ahead_->folder);
}

const std::string& ArchiveCheck::Md5() {
  if (digest_.joinable())
    digest_.join();
  else if (md5_.empty() && hold_.Held())
    md5_ = Md5File(held_path_);
  return md5_;
}

bool ArchiveCheck::MoveStaged(const std::wstring& target) {
  Md5();
  if (!staged_) return false;
  staged_ = false;
  // A folder moves only within its volume, whole: the component folder never holds part of it.
  if (MoveFileExW(ahead_->folder.c_str(), target.c_str(), 0)) return true;
  DeleteDirectoryTree(ahead_->folder);
  return false;
}

void ArchiveCheck::UnpackStaged() {
  if (!ahead_ || !ahead_->accept(md5_)) return;
  // A tree left by a run that ended while it unpacked ahead is not part of this one.
  if (FileExists(ahead_->folder) && !DeleteDirectoryTree(ahead_->folder)) return;
  try {
    const bit7z::Bit7zLibrary library(ahead_->library);
    bit7z::BitExtractor(library, bit7z::BitFormat::SevenZip).extract(held_path_, ahead_->folder);
    staged_ = true;
  } catch (const std::exception&) {
    // The component's own step unpacks it again, with its attempts and their log lines.
    DeleteDirectoryTree(ahead_->folder);
  }
}
