/*
 * Short helpers over the described machine: tests patch its description, reach host files by
 * Windows path and read the journal. Log and journal may still be growing while a test looks, so
 * the waiting helpers poll them through the plain readers. The back end belongs to the fixture and
 * is announced through two settings, so start it before the code that uploads.
 */
#include "feedback_fixture.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/logger.h"
#include "common/multi_inst.h"
#include "win32/journal.h"
#include "win32/system_root.h"

namespace fs = std::filesystem;

void FeedbackTest::SetUp() {
  MultiInst::GetInstance().Init(L"Corvane");
  Logger::Instance().Start("corvane_install", std::ios::app);
}

void FeedbackTest::Describe(const nlohmann::json& patch) { platform::SystemRoot::Get().PatchMachine(patch); }

fs::path FeedbackTest::Host(const std::wstring& windows_path) { return *platform::HostPath(windows_path); }

void FeedbackTest::Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string FeedbackTest::Read(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, so the log can be polled before it
  // exists.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<nlohmann::json> FeedbackTest::Journal(const char* kind) { return platform::journal::Read(kind); }

std::string FeedbackTest::InstallerLog() {
  return Read(Host(platform::SystemRoot::Get().KnownFolder("Temp")) / "Halvex" / "Corvane" / "corvane_install.log");
}

bool FeedbackTest::WaitForLog(const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (InstallerLog().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<nlohmann::json> FeedbackTest::WaitForJournal(const char* kind, std::size_t count) {
  for (int i = 0; i < 1000; ++i) {
    auto entries = Journal(kind);
    if (entries.size() >= count) return entries;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After 1000 tries, at least ten seconds, the caller gets whatever is there, so check the size
  // before indexing.
  return Journal(kind);
}

backend::TestBackend& FeedbackTest::StartBackend() {
  // A second call destroys the earlier back end and leaves references to it dangling.
  backend_ = std::make_unique<backend::TestBackend>(backend::Scenario{});
  const std::string base = backend_->Url("");
  Describe({{"settings",
             {{"diagnosis_upload_base_url", base},
              {"diagnosis_upload_test_base_url", base}}}});
  return *backend_;
}
