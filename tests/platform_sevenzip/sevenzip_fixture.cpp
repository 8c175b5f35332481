/*
 * Installs and loads the 7-Zip library for a test, and makes repeatable test data. SetUp copies
 * the embedded resource to the host file behind kLibraryPath, then loads it through the Windows
 * path, so the write has to finish first. The free helpers share no state, and both byte
 * generators depend only on their arguments.
 */
#include "sevenzip_fixture.h"

#include <windows.h>

#include <fstream>
#include <random>
#include <sstream>

#include "fixtures/child_process.h"
#include "win32/system_root.h"

namespace sevenzip_test {

const std::wstring SevenZipTest::kLibraryPath = L"C:\\Windows\\Temp\\install-resources\\7za.dll";

void SevenZipTest::SetUp() {
  const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(103), L"CUSTOM");
  // A fatal failure here makes GoogleTest skip the test body, so Library() is not used while
  // library_ is still null.
  ASSERT_NE(resource, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, resource)));
  WriteFile(Host(kLibraryPath), std::string(bytes, SizeofResource(nullptr, resource)));
  library_ = std::make_unique<bit7z::Bit7zLibrary>(kLibraryPath);
}

std::filesystem::path SevenZipTest::Host(const std::wstring& windows_path) const {
  auto host = *platform::HostPath(windows_path);
  std::filesystem::create_directories(host.parent_path());
  return host;
}

ToolResult RunTool(const std::vector<std::string>& argv) {
  fixtures::ToolRun run = fixtures::RunTool(argv);
  return {run.exit_code, std::move(run.output)};
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string SampleBytes(std::size_t size, unsigned seed, bool text) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Text draws 'a' to 't' (97 to 116); about one in seven drops by 65 into 32 to 51, space to '3'.
  for (auto& c : bytes) c = text ? static_cast<char>('a' + random() % 20 + (random() % 7 == 0 ? -65 : 0)) : static_cast<char>(random());
  return bytes;
}

std::string CodeLikeBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  bytes.reserve(size + 16);
  while (bytes.size() < size) {
    const auto gap = random() % 4;  // shifts the alignment of what follows
    for (unsigned i = 0; i < gap; ++i) bytes += static_cast<char>(random() % 0x40);
    const int run = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < run; ++i) {
      bytes += static_cast<char>(random() % 2 ? 0xE8 : 0xE9);
      // The unsigned wrap covers -0x10000 to 0xFFFF: a remainder of 0 becomes 0xFFFF0000, stored
      // low byte first as 00 00 FF FF.
      const std::uint32_t relative = random() % 0x20000 - 0x10000;  // near: top byte 00 or FF
      for (int b = 0; b < 4; ++b) bytes += static_cast<char>(relative >> (8 * b));
    }
  }
  // The last round can overshoot by up to 42 bytes, so the final instruction may be cut short.
  bytes.resize(size);
  return bytes;
}

long Code(unsigned long win32_error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(win32_error)); }

}  // namespace sevenzip_test
