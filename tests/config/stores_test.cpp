// The local key/value stores over real SQLite files in the root.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <fstream>
#include <thread>

#include "common/config_table.h"
#include "common/multi_inst.h"
#include "common/oem_counter.h"
#include "common/registry_helper.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;
using config_table::ConfigRow;
using config_table::ConfigTable;

constexpr char kDeviceId[] = "0123456789abcdef0123456789abcdef";

// Each test has its own root. The same file goes by two names here: path_ is the Windows path that
// ConfigTable takes, host_ is where it really lies, for SQLite and fstream.
class StoresTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    MultiInst::GetInstance().Init(L"Corvane");
    path_ = MultiInst::GetInstance().GetUserDataPath(UserDataDir::kDb, false) + L"\\Configs.db";
    host_ = *platform::HostPath(path_);
  }

  // Reads the database and its write-ahead log together, since a row just written may still be
  // only in the log. A file that does not exist adds nothing.
  std::string FileBytes() {
    std::string all;
    for (const char* suffix : {"", "-wal"}) {
      std::ifstream in(host_.string() + suffix, std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }

  std::wstring path_;
  fs::path host_;
};

TEST_F(StoresTest, CreatesReopensAndKeepsRows) {
  ASSERT_FALSE(fs::exists(host_.parent_path()));
  {
    ConfigTable table(path_, kDeviceId);
    EXPECT_TRUE(table.Set({"k", "first", false, ""}));
    EXPECT_TRUE(table.Set({"k", "second", false, "{}"}));
    EXPECT_TRUE(table.Set({"quote'; DROP TABLE configs;--", "v", false, ""}));
  }
  ASSERT_TRUE(fs::exists(host_));
  ConfigTable reopened(path_, kDeviceId);
  const auto row = reopened.Get("k");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value, "second");
  EXPECT_EQ(row->json_data, "{}");
  EXPECT_TRUE(reopened.Get("quote'; DROP TABLE configs;--"));
  EXPECT_FALSE(reopened.Get(""));
  reopened.Remove("k");
  EXPECT_FALSE(reopened.Get("k"));

  SQLite::Database raw(host_.string());
  // Three writes used two keys, as the second write to k replaced the first; k is then removed,
  // which leaves the quoted key's row.
  EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM configs").getInt(), 1);
}

TEST_F(StoresTest, EncipheredRowIsUnreadableOnDiskAndPlainWhenRead) {
  const std::string secret = R"({"token":"plain-secret-value"})";
  ConfigTable table(path_, kDeviceId);
  ASSERT_TRUE(table.Set({"app", "v", true, secret}));
  EXPECT_EQ(FileBytes().find("plain-secret-value"), std::string::npos);

  SQLite::Database raw(host_.string());
  const std::string stored = raw.execAndGet("SELECT json_data FROM configs WHERE key='app'").getString();
  EXPECT_NE(stored, secret);
  EXPECT_FALSE(stored.empty());

  EXPECT_EQ(table.Get("app")->json_data, secret);
  // Under another device id the row is still found, but its json_data comes back empty instead of
  // as garbage or an error.
  ConfigTable other_machine(path_, "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(other_machine.Get("app")->json_data, "");
}

TEST_F(StoresTest, AWriteWaitsForAnotherConnectionsLock) {
  ConfigTable table(path_, kDeviceId);
  SQLite::Database holder(host_.string(), SQLite::OPEN_READWRITE);
  holder.exec("BEGIN IMMEDIATE");
  holder.exec("INSERT INTO configs (key,value,encrypt,json_data) VALUES ('held','h',0,'')");
  // Set blocks this thread, so the commit has to come from another one. The lock is held for about
  // 300 ms, and Set must outwait it rather than fail as busy.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.exec("COMMIT");
  });
  EXPECT_TRUE(table.Set({"waited", "w", false, ""}));
  release.join();
  EXPECT_EQ(table.Get("waited")->value, "w");
  EXPECT_EQ(table.Get("held")->value, "h");
}

TEST_F(StoresTest, AFileThatIsNoDatabaseFailsEveryOperation) {
  fs::create_directories(host_.parent_path());
  // 4096 bytes of x lack SQLite's file header. The constructor must still return, and the failure
  // shows only afterwards: false from Set, no row from Get, no exception from Remove.
  std::ofstream(host_, std::ios::binary) << std::string(4096, 'x');
  ConfigTable table(path_, kDeviceId);
  EXPECT_FALSE(table.Set({"k", "v", false, ""}));
  EXPECT_FALSE(table.Get("k"));
  table.Remove("k");
}

// The first mark turns 6 into 7, so nothing in this process may have marked before. Back at 0, a
// second mark under another name must change nothing.
TEST_F(StoresTest, OemCounterMarksOncePerProcess) {
  const std::wstring key = MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther);
  registry::WriteQword(HKEY_LOCAL_MACHINE, key, L"OemCounter", 6);
  OemCounter::Instance().Mark("kio");
  EXPECT_EQ(registry::ReadQword(HKEY_LOCAL_MACHINE, key, L"OemCounter", 0), 7u);
  registry::WriteQword(HKEY_LOCAL_MACHINE, key, L"OemCounter", 0);
  OemCounter::Instance().Mark("ombra");
  EXPECT_EQ(registry::ReadQword(HKEY_LOCAL_MACHINE, key, L"OemCounter", 0), 0u);
}

}  // namespace
