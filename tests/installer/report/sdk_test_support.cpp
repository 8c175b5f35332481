#include "sdk_test_support.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>

#include "fixtures/analytics_target.h"
#include "report/session_key.h"
#include "win32/system_root.h"
#include "win32/wide.h"

#include <windows.h>

namespace sdk_test {

std::string DbFolder(const std::string& name) {
  const std::string path = "C:\\sdk_test\\" + name;
  CreateDirectoryW(L"C:\\sdk_test", nullptr);
  CreateDirectoryW(platform::Utf8ToWide(path).c_str(), nullptr);
  return path;
}

long long CountRows(const std::string& db_path, const std::string& where) {
  try {
    SQLite::Database db(db_path, SQLite::OPEN_READONLY, 2000);
    SQLite::Statement count(db, "SELECT COUNT(*) FROM telvar_events WHERE " + where);
    return count.executeStep() ? count.getColumn(0).getInt64() : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace sdk_test

namespace {

// The session key is made once per process from the root's public key at that moment: make it
// under the test collector's key before any test packs a request.
class TestKeyEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    fixtures::ScratchRoot root;
    fixtures::PointAnalyticsAt(1);
    SessionKey::Get();
  }
};

const auto* const test_key_environment = ::testing::AddGlobalTestEnvironment(new TestKeyEnvironment);

}  // namespace
