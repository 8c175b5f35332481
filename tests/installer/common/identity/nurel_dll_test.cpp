// The identifier library loader against the test library in a scratch root: its codes, what it
// hands the exports, when it asks again, the file-rights check before loading, the JSON writer
// of the parameters, and the identifier channel.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/process/file_security.h"
#include "common/base/logger.h"
#include "common/identity/nurel_dll.h"
#include "common/identity/nurel_veld.h"
#include "common/identity/sdk_channel.h"
#include "report/telvar_client.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class NurelDllTest : public fixtures::RootTest {
 protected:
  static constexpr const wchar_t* kFolder = L"C:\\Program Files\\Halvex\\Corvane";

  void SetUp() override {
    folder_ = *platform::HostPath(kFolder);
    fs::create_directories(folder_);
    fs::create_directories(root_.Path() / "peers");
  }

  void PlaceLibrary(fs::perms perms = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read) {
    fs::copy_file(fixtures::BuildDir() / "testbed" / "peers" / "nurel" / "nurel.dll", folder_ / "nurel.dll",
                  fs::copy_options::overwrite_existing);
    fs::permissions(folder_ / "nurel.dll", perms);
  }

  void Script(const json& script) { std::ofstream(root_.Path() / "peers" / "nurel.json") << script.dump(); }

  // The calls the library received, oldest first.
  std::vector<json> Calls() const {
    std::vector<json> calls;
    std::ifstream in(root_.Path() / "peers" / "nurel_calls.jsonl");
    for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
    return calls;
  }

  static std::string Text(const NurelDll::Record& record) { return std::string(record.data()); }

  fs::path folder_;
};

TEST_F(NurelDllTest, InitialisesOnceWithTheParametersTextAndKeepsTheRecordOnceFilled) {
  PlaceLibrary();
  Script({{"b", {{"empty_calls", 1}, {"id", "0123456789abcdef0123456789abcdef0123"}}}});
  NurelDll library;
  EXPECT_TRUE(std::all_of(library.GetId().begin(), library.GetId().end(), [](char c) { return c == 0; }));
  EXPECT_TRUE(Calls().empty());  // nothing is asked before the library is initialised

  EXPECT_EQ(library.Init("7QX2PLM4KD9RBZ3T", {{"GUID", "a\"b\nc"}, {"z", "1"}}, true, kFolder), NurelDll::kOk);
  EXPECT_EQ(library.Init("OTHERKEY", {}, false, kFolder), NurelDll::kOk);  // not called again
  EXPECT_EQ(Text(library.GetId()), "");                                    // first answer: empty record
  EXPECT_EQ(Text(library.GetId()), "0123456789abcdef0123456789abcdef0123");
  EXPECT_EQ(library.GetId()[37], 'Z');  // the bytes behind the text are the library's
  EXPECT_EQ(Text(library.GetId()), "0123456789abcdef0123456789abcdef0123");

  const std::vector<json> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);  // a1 once, b until it delivered
  EXPECT_EQ(calls[0], (json{{"export", "a1"}, {"app_key", "7QX2PLM4KD9RBZ3T"}, {"zero", 0}, {"unused_1", ""},
                            {"params", R"({"GUID":"a\"b\nc","z":"1"})"}, {"unused_2", ""}, {"flag", true}}));
  EXPECT_EQ(calls[1], (json{{"export", "b"}, {"app_key", "7QX2PLM4KD9RBZ3T"}, {"size", 70}}));
  EXPECT_EQ(calls[2]["export"], "b");
}

TEST_F(NurelDllTest, AFailingInitialisationIsRetriedWithoutLoadingAgain) {
  PlaceLibrary();
  Script({{"a1", {{"result", 3}}}});
  NurelDll library;
  EXPECT_EQ(library.Init("KEY", {}, false, kFolder), NurelDll::kInitFailed);
  EXPECT_EQ(Text(library.GetId()), "");
  fs::remove(folder_ / "nurel.dll");  // a second load would now find no file
  Script({{"a1", {{"result", 0}}}});
  EXPECT_EQ(library.Init("KEY", {}, false, kFolder), NurelDll::kOk);
  const std::vector<json> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["params"], "");  // an empty map is the empty text, not "{}"
  EXPECT_EQ(Text(library.GetId()), "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
}

TEST_F(NurelDllTest, LoadOutcomes) {
  NurelDll library;
  EXPECT_EQ(library.Init("KEY", {}, false, nullptr), NurelDll::kNoFolder);
  EXPECT_EQ(library.Init("KEY", {}, false, kFolder), NurelDll::kMissing);
  EXPECT_EQ(library.Init("KEY", {}, false, L""), NurelDll::kMissing);  // the test program's folder has none

  // A library that non-administrators may replace is not loaded; once protected, it is.
  PlaceLibrary(fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
  EXPECT_EQ(library.Init("KEY", {}, false, kFolder), NurelDll::kWritableByOthers);
  PlaceLibrary(fs::perms::owner_all | fs::perms::others_all);
  EXPECT_EQ(library.Init("KEY", {}, false, kFolder), NurelDll::kWritableByOthers);
  EXPECT_TRUE(Calls().empty());
  PlaceLibrary();
  EXPECT_EQ(library.Init("KEY", {}, false, kFolder), NurelDll::kOk);

  // A file that is not a library, and a library without the export.
  const fs::path other = *platform::HostPath(L"C:\\Other");
  fs::create_directories(other);
  std::ofstream(other / "nurel.dll") << "not a library";
  NurelDll broken;
  EXPECT_EQ(broken.Init("KEY", {}, false, L"C:\\Other"), NurelDll::kLoadFailed);
  fs::copy_file(fixtures::BuildDir() / "tests" / "platform" / "win32" / "shell" / "sample.dll", other / "nurel.dll",
                fs::copy_options::overwrite_existing);
  NurelDll foreign;
  EXPECT_EQ(foreign.Init("KEY", {}, false, L"C:\\Other"), NurelDll::kNoInitExport);
  EXPECT_EQ(foreign.Init("KEY", {}, false, L"C:\\Other"), NurelDll::kNoInitExport);
}

// Whoever may add to or delete from the library's folder may replace the library or plant one
// that it imports.
TEST_F(NurelDllTest, NotLoadedFromAFolderOthersMayChange) {
  PlaceLibrary();
  const fs::perms protected_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;
  const fs::perms cases[] = {
      fs::perms::owner_all | fs::perms::others_all,  // anyone may swap the file
      protected_folder | fs::perms::group_write,     // users may add a library beside it
  };
  for (const fs::perms perms : cases) {
    fs::permissions(folder_, perms);
    NurelDll library;
    EXPECT_EQ(library.Init("KEY", {}, false, kFolder), NurelDll::kWritableByOthers) << static_cast<int>(perms);
    fs::permissions(folder_, protected_folder);
  }
  EXPECT_TRUE(Calls().empty());
  NurelDll library;
  EXPECT_EQ(library.Init("KEY", {}, false, kFolder), NurelDll::kOk);
}

TEST_F(NurelDllTest, FilesThatOthersMayChange) {
  const fs::path file = folder_ / "file.bin";
  std::ofstream(file) << "x";
  const struct {
    fs::perms perms;
    bool writable;
  } cases[] = {
      {fs::perms::owner_read | fs::perms::owner_write, false},
      {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read, false},
      {fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write, true},
      {fs::perms::owner_read | fs::perms::others_write, true},
  };
  for (const auto& c : cases) {
    fs::permissions(file, c.perms);
    EXPECT_EQ(IsWritableByOthers(std::wstring(kFolder) + L"\\file.bin"), c.writable) << static_cast<int>(c.perms);
  }
  EXPECT_TRUE(IsWritableByOthers(std::wstring(kFolder) + L"\\missing.bin"));  // unknown counts as unsafe
}

TEST(NurelJson, EscapesValuesAndWritesKeysAsTheyAre) {
  const struct {
    std::string in;
    std::string out;
  } escapes[] = {
      {"", ""},
      {"plain text \xE4\xB8\xAD", "plain text \xE4\xB8\xAD"},
      {"q\"b\\", "q\\\"b\\\\"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\x1B\x01", 2), "\\u001B\\u0001"},
      {std::string("cut\0after\n", 10), "cut"},  // up to the first NUL once escaping is needed
  };
  for (const auto& e : escapes) EXPECT_EQ(JsonEscape(e.in), e.out) << e.in;
  EXPECT_EQ(MapToJson({}), "{}");
  EXPECT_EQ(MapToJson({{"GUID", "x\"\ny"}, {"a\"k", "v"}}), R"({"GUID":"x\"\ny","a"k":"v"})");
}

TEST(SdkChannel, OnlyTheHalvexChannelIsRegistered) {
  using sdk_channel::VeldChannelInterface;
  const auto halvex = VeldChannelInterface::createInterfaceFromId("Halvex");
  ASSERT_NE(halvex, nullptr);
  EXPECT_EQ(halvex->getChannelInfo().type, 1);
  EXPECT_EQ(halvex->getChannelId(), "Halvex");
  EXPECT_EQ(VeldChannelInterface::createInterfaceFromId("halvex"), nullptr);
  EXPECT_EQ(VeldChannelInterface::createInterfaceFromId(""), nullptr);
  EXPECT_EQ(VeldChannelInterface::GetDefault(), VeldChannelInterface::GetDefault());
  EXPECT_EQ(VeldChannelInterface::GetDefault()->getChannelInfo().type, 1);
}

// Without the library the device identifier is empty and the GUID is the machine identifier;
// the first call of either writes the channel choice to the log, once.
TEST_F(NurelDllTest, DeviceIdentifiersLogTheChannelOnce) {
  Logger::Instance().Start("veld", std::ios::trunc);
  EXPECT_EQ(nurel_veld::NurelVeld::GetGuid(), TelvarClient::TelvarDeviceId());
  EXPECT_EQ(nurel_veld::NurelVeld::GetDeviceId(), "");
  EXPECT_FALSE(nurel_veld::NurelVeld::isVeld());
  Logger::Instance().Stop();
  std::ifstream in(*platform::HostPath(platform::SystemRoot::Get().KnownFolder("Temp") + L"\\Halvex\\Corvane\\veld.log"));
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const std::string line = "[operator ()]: [nurel_veld::NurelVeld::isVeld]process \"" +
                           std::string(exe, exe + wcslen(exe)) + "\" isVeld: false, sdk_channel: 1\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find("isVeld: "), log.rfind("isVeld: "));  // one line
}

}  // namespace
