#include "feedback_fixture.h"

#include <fstream>
#include <sstream>

#include "common/multi_inst.h"
#include "win32/journal.h"
#include "win32/system_root.h"

namespace fs = std::filesystem;

void FeedbackTest::SetUp() { MultiInst::GetInstance().Init(L"Corvane"); }

void FeedbackTest::Describe(const nlohmann::json& patch) { platform::SystemRoot::Get().PatchMachine(patch); }

fs::path FeedbackTest::Host(const std::wstring& windows_path) { return *platform::HostPath(windows_path); }

void FeedbackTest::Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string FeedbackTest::Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<nlohmann::json> FeedbackTest::Journal(const char* kind) { return platform::journal::Read(kind); }

std::string FeedbackTest::InstallerLog() {
  return Read(Host(platform::SystemRoot::Get().KnownFolder("Temp")) / "Halvex" / "Corvane" / "corvane_install.log");
}
