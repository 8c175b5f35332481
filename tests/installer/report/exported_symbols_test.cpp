// TelvarClient's ten statics are exported from CorvaneInstaller.exe by their decorated names.
// The loader refuses to dlopen a position-independent executable, so the executable's dynamic
// symbol table is read with the toolchain's nm.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>

#include "fixtures/scratch_root.h"

namespace {

TEST(ExportedSymbols, TelvarClientStaticsAreInTheDynamicSymbolTable) {
  const auto exe = fixtures::BuildDir() / "installer" / "CorvaneInstaller.exe";
  const std::string command = "nm -D -C --defined-only '" + exe.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string symbols;
  std::array<char, 1024> line{};
  while (std::fgets(line.data(), line.size(), pipe)) symbols += line.data();
  ::pclose(pipe);
  for (const char* name : {"InitSDK", "UninitSDK", "set_common_params", "Report", "config", "common_params",
                           "set_common_param_getters", "common_param_getters", "TelvarDeviceId", "PrepareParams"}) {
    // Defined text symbols; the demangled name may carry an ABI tag before its parameters.
    const std::regex defined(std::string(" T TelvarClient::") + name + "(\\[abi:[^\\]]*\\])?\\(");
    EXPECT_TRUE(std::regex_search(symbols, defined)) << name;
  }
}

}  // namespace
