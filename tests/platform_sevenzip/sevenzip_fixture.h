// Test base for the 7-Zip kit: a scratch root whose drive C holds the kit's library, written
// from this program's resource ("CUSTOM", 103) as the installer writes it, and loaded from there.
#pragma once

#include <bit7z/bit7z.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/scratch_root.h"

namespace sevenzip_test {

class SevenZipTest : public fixtures::RootTest {
 protected:
  void SetUp() override;

  // Host path of a Windows path on drive C (created parent folders).
  std::filesystem::path Host(const std::wstring& windows_path) const;
  const bit7z::Bit7zLibrary& Library() const { return *library_; }

  static const std::wstring kLibraryPath;

 private:
  std::unique_ptr<bit7z::Bit7zLibrary> library_;
};

// Runs an outside program; its exit code and standard output.
struct ToolResult {
  int exit_code = -1;
  std::string output;
};
ToolResult RunTool(const std::vector<std::string>& argv);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// Deterministic bytes: text-like when `text`, else random-looking.
std::string SampleBytes(std::size_t size, unsigned seed, bool text);

// Bytes like a program's code for BCJ: CALL and JMP instructions with near operands, at
// alignments that shift now and then, between runs of other bytes.
std::string CodeLikeBytes(std::size_t size, unsigned seed);

// The HRESULT that a failure with this Win32 error carries.
long Code(unsigned long win32_error);

}  // namespace sevenzip_test
