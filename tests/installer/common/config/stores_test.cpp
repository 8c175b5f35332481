// The local key/value stores over real SQLite files in the root.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <fstream>
#include <thread>

#include "common/config/config_table.h"
#include "common/config/multi_inst.h"
#include "common/config/oem_counter.h"
#include "common/config/oem_table.h"
#include "common/config/registry_helper.h"
#include "fixtures/deep_input.h"
#include "fixtures/scratch_root.h"
#include "impl/install_state_table.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;
using config_table::ConfigRow;
using config_table::ConfigTable;

// Rows stored with the encrypt flag are tied to this id: a table opened with another id finds the
// row but gets an empty json_data.
constexpr char kDeviceId[] = "0123456789abcdef0123456789abcdef";

// Gives each ConfigTable test the path of Configs.db in two forms: path_ for the table, and host_
// for looking at the same file with the standard library and plain SQLite.
class StoresTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    // Init comes before GetUserDataPath, since the path is asked of the same singleton.
    MultiInst::GetInstance().Init(L"Corvane");
    // This call must not create the folder: the first test asserts that it is still missing, so
    // that the table has to make it.
    path_ = MultiInst::GetInstance().GetUserDataPath(UserDataDir::kDb, false) + L"\\Configs.db";
    host_ = *platform::HostPath(path_);
  }

  // In write-ahead mode a committed row can sit in the "-wal" file until a checkpoint, so a search
  // of the main file alone could miss it. A file that does not exist adds nothing.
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
    // The inner block closes the table, so the checks below read what reached the file and not
    // what an open object still holds.
    ConfigTable table(path_, kDeviceId);
    EXPECT_TRUE(table.Set({"k", "first", false, ""}));
    EXPECT_TRUE(table.Set({"k", "second", false, "{}"}));
    // If the key were pasted into the SQL text, its quote would end the literal and the rest would
    // run as a statement. Reading it back under the same key shows that it is handled as data.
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
  // Three writes made two rows, because the second "k" replaced the first. Removing "k" leaves
  // one.
  EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM configs").getInt(), 1);
}

TEST_F(StoresTest, EncipheredRowIsUnreadableOnDiskAndPlainWhenRead) {
  const std::string secret = R"({"token":"plain-secret-value"})";
  ConfigTable table(path_, kDeviceId);
  ASSERT_TRUE(table.Set({"app", "v", true, secret}));
  // The table is still open here, which is when the row may be in the "-wal" file only.
  EXPECT_EQ(FileBytes().find("plain-secret-value"), std::string::npos);

  SQLite::Database raw(host_.string());
  // The raw connection returns the column as stored, without the deciphering that Get does.
  const std::string stored = raw.execAndGet("SELECT json_data FROM configs WHERE key='app'").getString();
  EXPECT_NE(stored, secret);
  EXPECT_FALSE(stored.empty());

  EXPECT_EQ(table.Get("app")->json_data, secret);
  ConfigTable other_machine(path_, "fedcba9876543210fedcba9876543210");
  // A wrong id yields an empty text, not garbage and not a missing row; the unguarded -> relies on
  // the row being found.
  EXPECT_EQ(other_machine.Get("app")->json_data, "");
}

TEST_F(StoresTest, AWriteWaitsForAnotherConnectionsLock) {
  ConfigTable table(path_, kDeviceId);
  SQLite::Database holder(host_.string(), SQLite::OPEN_READWRITE);
  // IMMEDIATE takes the write lock at once. A plain BEGIN would wait for the first write to take
  // it.
  holder.exec("BEGIN IMMEDIATE");
  holder.exec("INSERT INTO configs (key,value,encrypt,json_data) VALUES ('held','h',0,'')");
  // Set has to outwait these 300 ms. A table that gave up as soon as SQLite reported the file busy
  // would return false.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.exec("COMMIT");
  });
  EXPECT_TRUE(table.Set({"waited", "w", false, ""}));
  // The thread uses holder by reference, so it is joined before the checks and before holder is
  // destroyed.
  release.join();
  EXPECT_EQ(table.Get("waited")->value, "w");
  EXPECT_EQ(table.Get("held")->value, "h");
}

TEST_F(StoresTest, AFileThatIsNoDatabaseFailsEveryOperation) {
  fs::create_directories(host_.parent_path());
  // 4096 bytes of 'x' lack the SQLite file header. Constructing the table must still not throw;
  // the failure shows in each operation instead.
  std::ofstream(host_, std::ios::binary) << std::string(4096, 'x');
  ConfigTable table(path_, kDeviceId);
  EXPECT_FALSE(table.Set({"k", "v", false, ""}));
  EXPECT_FALSE(table.Get("k"));
  // Nothing is returned to check here; the call only has to come back without throwing.
  table.Remove("k");
}

TEST_F(StoresTest, OemCounterMarksOncePerProcess) {
  const std::wstring key = MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther);
  registry::WriteQword(HKEY_LOCAL_MACHINE, key, L"OemCounter", 6);
  // The instance lives as long as the process, so the step from 6 to 7 needs a process in which
  // nothing has called Mark before.
  OemCounter::Instance().Mark("kio");
  EXPECT_EQ(registry::ReadQword(HKEY_LOCAL_MACHINE, key, L"OemCounter", 0), 7u);
  // Setting the counter back to 0 tells a skipped write from a repeated one: a second count would
  // leave 1, and rewriting the old result would leave 7. The different name passed next does not
  // earn another count.
  registry::WriteQword(HKEY_LOCAL_MACHINE, key, L"OemCounter", 0);
  OemCounter::Instance().Mark("ombra");
  EXPECT_EQ(registry::ReadQword(HKEY_LOCAL_MACHINE, key, L"OemCounter", 0), 0u);
}

// The OTable and install-states files of the "db" folder, looked at with plain SQLite.
class DbFolderTest : public fixtures::RootTest {
 protected:
  void SetUp() override { MultiInst::GetInstance().Init(L"Corvane"); }

  static fs::path HostFile(const wchar_t* name) {
    return *platform::HostPath(MultiInst::GetInstance().GetUserDataPath(UserDataDir::kDb, false) + L"\\" + name);
  }

  static data::ClientUpdateInfo SampleInfo() {
    data::ClientUpdateInfo info;
    info.version = "3.1.0.5";
    info.exp_id = "exp-7";
    // The name holds two Chinese characters as UTF-8 bytes, so the stored text can be checked for
    // raw UTF-8.
    info.components.push_back({1234, ComponentType::kStore, "store \xe5\x95\x86\xe5\xba\x97", "https://127.0.0.1/a.7z",
                               "abc", "3.1.0.5"});
    info.components.push_back({5, ComponentType::kImage, "image", "https://127.0.0.1/b.7z", "def", "1"});
    return info;
  }
};

TEST_F(DbFolderTest, OemTableKeepsOneCompactRowPerChannel) {
  const auto info = SampleInfo();
  {
    oem::OemTable table;
    table.SetClientUpdateInfo(2000, info);
    // 5000000000 does not fit in 32 bits; cut down, it would become 705032704. The read below and
    // the row key both need the full number.
    table.SetClientUpdateInfo(5000000000ULL, info);
  }
  oem::OemTable table;
  EXPECT_EQ(table.GetClientUpdateInfo(2000), info);
  EXPECT_EQ(table.GetClientUpdateInfo(5000000000ULL), info);
  EXPECT_FALSE(table.GetClientUpdateInfo(2001));

  SQLite::Database raw(HostFile(L"OTable.db").string());
  // The row key is a fixed prefix followed by the channel id in decimal.
  SQLite::Statement row(raw, "SELECT value,encrypt,json_data FROM configs WHERE key='oem.channel.client_update_info.2000'");
  ASSERT_TRUE(row.executeStep());
  const std::string value = row.getColumn(0).getString();
  // dump() without an indent writes a single line, and the whole record sits in the value column.
  // The json_data column stays empty.
  EXPECT_EQ(value, info.ToJson().dump());
  EXPECT_NE(value.find("store \xe5\x95\x86\xe5\xba\x97"), std::string::npos);  // UTF-8, not \u escapes
  EXPECT_EQ(row.getColumn(1).getInt(), 0);
  EXPECT_EQ(row.getColumn(2).getString(), "");
  EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM configs WHERE key='oem.channel.client_update_info.5000000000'").getInt(),
            1);
}

TEST_F(DbFolderTest, StoredRecordWithoutExperimentIdIsWrittenBackWithoutIt) {
  // The keys are in alphabetical order, the order in which nlohmann::json writes them by default.
  // Without that the byte comparison at the end could not hold.
  const std::string stored = R"({"components":[{"md5":"m","name":"n","size":1,"type":1,"url":"u","version":"v"}],)"
                             R"("version":"2.0.0.1"})";
  oem::OemTable table;
  ASSERT_TRUE(table.Set({"oem.channel.client_update_info.2000", stored, false, ""}));
  const auto info = table.GetClientUpdateInfo(2000);
  ASSERT_TRUE(info);
  // The absent id stays unset, so writing the record back adds neither a null nor an empty
  // "exp_id".
  EXPECT_FALSE(info->exp_id);
  table.SetClientUpdateInfo(2000, *info);
  EXPECT_EQ(table.Get("oem.channel.client_update_info.2000")->value, stored);
}

TEST_F(DbFolderTest, UnusableStoredTextReadsAsNoRecord) {
  oem::OemTable table;
  // The texts go from no JSON at all, through the wrong top-level kind, to a record with one fault
  // each: components missing or an object, a numeric version, a negative size, a numeric exp_id.
  for (const char* text : {"", "not json", "{\"version\":\"1\"", "[]", "null", R"({"version":"1"})",
                           R"({"version":"1","components":{}})", R"({"version":1,"components":[]})",
                           R"({"version":"1","components":[{"size":-1,"type":1,"name":"n","url":"u","md5":"m","version":"v"}]})",
                           R"({"version":"1","exp_id":5,"components":[]})"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(table.Set({"oem.channel.client_update_info.7", text, false, ""}));
    EXPECT_FALSE(table.GetClientUpdateInfo(7));
    // The static parser is checked next to the table read, so both ways in refuse the same texts.
    EXPECT_FALSE(oem::OemTable::ParseClientUpdateInfo(text));
  }
}

TEST_F(DbFolderTest, DeeplyNestedStoredRecordIsRefusedOnAMainThreadsStack) {
  const std::string deep = R"({"version":"1","components":)" + fixtures::NestedJsonArrays(100000) + "}";
  oem::OemTable table;
  ASSERT_TRUE(table.Set({"oem.channel.client_update_info.7", deep, false, ""}));
  // 1 MiB shared among 100000 levels leaves about 10 bytes a level, so a parser or destructor that
  // recursed once per array would overflow the stack instead of returning.
  fixtures::RunOnStack(1024 * 1024, [&] {
    EXPECT_FALSE(table.GetClientUpdateInfo(7));
    EXPECT_FALSE(oem::OemTable::ParseClientUpdateInfo(deep));
  });
}

TEST_F(DbFolderTest, RecordWithInvalidUtf8IsStoredReplaced) {
  auto info = SampleInfo();
  // The bytes ff and fe cannot occur in UTF-8. By default nlohmann's dump() throws on them; here
  // each one becomes U+FFFD (ef bf bd) and the rest of the name survives.
  info.components[0].name = "bad \xff\xfe name";
  oem::OemTable table;
  table.SetClientUpdateInfo(2000, info);
  const auto read = table.GetClientUpdateInfo(2000);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->components[0].name, "bad \xef\xbf\xbd\xef\xbf\xbd name");
}

TEST_F(DbFolderTest, InstallStateTableReplacesThePackagesRow) {
  InstallStatusReport first;
  first.pkgname = "com.example.app";
  first.status = "paused";
  first.percent = "10.000000";
  InstallStatusReport second = first;
  second.status = "Installed";
  second.percent = "100.000000";
  // The quote and the SQL in this field must end up inside the stored JSON. If they ran as a
  // statement, the count below would fail.
  second.recommend_id = "rid'); DROP TABLE install_states;--";
  InstallStatusReport other;
  other.pkgname = "com.example.other";
  other.status = "paused";

  // Each call uses a new table object, so the replacement has to work across separate openings of
  // the file.
  EXPECT_TRUE(InstallStateTable().SetState(first));
  EXPECT_TRUE(InstallStateTable().SetState(other));
  EXPECT_TRUE(InstallStateTable().SetState(second));

  SQLite::Database raw(HostFile(L"install_states.db").string());
  // Three reports for two packages leave two rows; the later report replaced the earlier one of
  // com.example.app.
  EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM install_states").getInt(), 2);
  SQLite::Statement row(raw, "SELECT install_state FROM install_states WHERE package_name=?");
  row.bind(1, "com.example.app");
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getString(), second.ToJson().dump());
}

TEST_F(DbFolderTest, InstallStateTableOverAFileThatIsNoDatabaseFails) {
  const fs::path file = HostFile(L"install_states.db");
  // No table has been opened yet, so the folder has to be made by hand before the bad file can be
  // placed in it.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(4096, 'x');
  InstallStatusReport report;
  report.pkgname = "p";
  EXPECT_FALSE(InstallStateTable().SetState(report));
}

}  // namespace
