/*
 * Exercises the event store on real database files inside a scratch root. The tests record
 * requests through RequestStorage, change rows behind its back over a second SQLite connection to
 * imitate failures, age or damage, and then check what LoadPendingRequests returns and what the
 * table holds. A row's running mark is the shared thread: loading sets it, a failed upload clears
 * it, and the first user of a store resets leftovers.
 */
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "fixtures/deep_input.h"
#include "fixtures/scratch_root.h"
#include "report/storage/request_storage.h"
#include "report/transport/telvar_request.h"
#include "sdk_test_support.h"

namespace {

class RequestStorageTest : public fixtures::RootTest {
 protected:
  RequestStorageTest() {
    // The tests share one folder, and the app key is part of the file name, so a new number gives
    // each test its own database.
    config_.app_key = "STORETEST" + std::to_string(++counter_);
    folder_ = sdk_test::DbFolder("store");
    path_ = RequestStorage::DbPath(folder_, config_.app_key);
  }

  // Stores a request that is not running and returns its row id. It reports failure with EXPECT
  // because gtest's ASSERT macros only work in functions returning void.
  std::int64_t Record(RequestStorage& storage, const std::string& code, int priority = 0) {
    auto request = TelvarRequest::Create(code, {{"k", "v"}, {"event_code", code}});
    request->priority = static_cast<Telvar::RequestPriority>(priority);
    std::int64_t id = 0;
    EXPECT_TRUE(storage.RecordRequest(*request, false, id));
    return id;
  }

  // Needs an existing file, so call it after Init: without OPEN_CREATE, opening a missing database
  // throws. The 2000 ms is how long SQLite waits for a lock held by the storage's own connection.
  void Exec(const std::string& sql) {
    SQLite::Database db(path_, SQLite::OPEN_READWRITE, 2000);
    db.exec(sql);
  }

  static std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  static inline int counter_ = 0;
  TelvarConfig config_;
  std::string folder_;
  std::string path_;
};

TEST_F(RequestStorageTest, LoadsByPriorityThenAgeAndMarksRunning) {
  RequestStorage storage;
  ASSERT_TRUE(storage.Init(folder_, config_));
  EXPECT_TRUE(storage.LoadPendingRequests().empty());
  const auto first = Record(storage, "first");
  const auto second = Record(storage, "second");
  const auto urgent = Record(storage, "urgent", 1);
  const auto loaded = storage.LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 3u);
  // The request with priority 1 comes first although it was recorded last; the other two share
  // priority 0 and keep their recording order.
  EXPECT_EQ(loaded[0]->id, urgent);
  EXPECT_EQ(loaded[1]->id, first);
  EXPECT_EQ(loaded[2]->id, second);
  EXPECT_EQ(loaded[1]->params.at("k"), "v");
  EXPECT_FALSE(loaded[1]->payload.empty());  // packed afresh
  EXPECT_EQ(sdk_test::CountRows(path_, "running = 1"), 3);
  // The rows are still in the table, but their running mark keeps them from being handed out
  // twice.
  EXPECT_TRUE(storage.LoadPendingRequests().empty());

  EXPECT_TRUE(storage.DeleteRequest(first));
  // The row is already gone, so a second delete reports false.
  EXPECT_FALSE(storage.DeleteRequest(first));
  loaded[2]->report_count = 3;
  // Writes the new count and the failure time and clears the running mark, which makes the row
  // eligible again once its wait is over.
  EXPECT_TRUE(storage.UpdateFailedRequest(*loaded[2]));
  EXPECT_EQ(sdk_test::CountRows(path_, "running = 0 AND report_count = 3 AND last_upload_failed_time > 0"), 1);
}

TEST_F(RequestStorageTest, BackoffIsQuadraticAfterTenAttempts) {
  RequestStorage storage;
  ASSERT_TRUE(storage.Init(folder_, config_));
  const auto nine = Record(storage, "nine");
  const auto ten = Record(storage, "ten");
  const auto eleven = Record(storage, "eleven");
  // Ten attempts require 64 seconds, which have passed, and eleven require 81. That leaves about
  // eleven seconds for a slow run before the third row would become due too.
  const std::string failed = std::to_string(Now() - 70);  // (10-2)^2 = 64 < 70 < 81 = (11-2)^2
  Exec("UPDATE telvar_events SET last_upload_failed_time = " + failed);
  Exec("UPDATE telvar_events SET report_count = 9 WHERE id = " + std::to_string(nine));
  Exec("UPDATE telvar_events SET report_count = 10 WHERE id = " + std::to_string(ten));
  Exec("UPDATE telvar_events SET report_count = 11 WHERE id = " + std::to_string(eleven));
  const auto loaded = storage.LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0]->id, nine);
  EXPECT_EQ(loaded[1]->id, ten);
  EXPECT_EQ(loaded[1]->report_count, 10u);
}

TEST_F(RequestStorageTest, UnreadableRowIsRemovedAndTheBatchGoesOn) {
  RequestStorage storage;
  ASSERT_TRUE(storage.Init(folder_, config_));
  const auto good = Record(storage, "good");
  const auto broken = Record(storage, "broken");
  // Its content becomes valid JSON below, but with a number as the value where a string is
  // required.
  const auto not_strings = Record(storage, "numbers");
  const auto deep = Record(storage, "deep");
  const auto later = Record(storage, "later");
  Exec("UPDATE telvar_events SET event_content = 'not json' WHERE id = " + std::to_string(broken));
  Exec("UPDATE telvar_events SET event_content = '{\"a\":1}' WHERE id = " + std::to_string(not_strings));
  // Well-formed but 100,000 levels deep: code that recurses once per level could exhaust the small
  // stack used below.
  Exec("UPDATE telvar_events SET event_content = '{\"a\":" + fixtures::NestedJsonArrays(100000) + "}' WHERE id = " +
       std::to_string(deep));
  std::vector<std::shared_ptr<TelvarRequest>> loaded;
  fixtures::RunOnStack(1024 * 1024, [&] { loaded = storage.LoadPendingRequests(); });  // a main thread's stack
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0]->id, good);
  EXPECT_EQ(loaded[1]->id, later);
  // The three damaged rows are deleted, not just skipped, so they cannot come up again in the next
  // batch.
  EXPECT_EQ(sdk_test::CountRows(path_), 2);
  EXPECT_EQ(sdk_test::CountRows(path_, "running = 1"), 2);
}

TEST_F(RequestStorageTest, OnlyTheFirstProcessOfAnAppKeyResetsRunningMarks) {
  // Held by pointer so that the test can end this storage's life midway.
  auto first = std::make_unique<RequestStorage>();
  ASSERT_TRUE(first->Init(folder_, config_));
  Record(*first, "left running");
  // Imitates a process that ended while its upload was under way.
  Exec("UPDATE telvar_events SET running = 1");
  {
    RequestStorage second;  // another user of the store while the first lives
    ASSERT_TRUE(second.Init(folder_, config_));
    EXPECT_EQ(sdk_test::CountRows(path_, "running = 1"), 1);
  }
  // With the last user gone, the next Init counts as the first again and returns the stranded row
  // to the pending ones.
  first.reset();
  RequestStorage next;
  ASSERT_TRUE(next.Init(folder_, config_));
  EXPECT_EQ(sdk_test::CountRows(path_, "running = 0"), 1);
}

TEST_F(RequestStorageTest, StoresTheParametersAsCompactJson) {
  RequestStorage storage;
  ASSERT_TRUE(storage.Init(folder_, config_));
  // The keys are given as b, a and stored as a, b; the accented letter is stored as plain UTF-8
  // bytes, not as an escape.
  auto request = TelvarRequest::Create("code", {{"b", "2"}, {"a", "caf\xC3\xA9"}});
  request->event_time = 1700000000123;
  std::int64_t id = 0;
  // Passing true stores the row as already running, which the last column confirms.
  ASSERT_TRUE(storage.RecordRequest(*request, true, id));
  SQLite::Database db(path_, SQLite::OPEN_READONLY);
  SQLite::Statement row(db, "SELECT event_code, event_time, event_content, running FROM telvar_events WHERE id = ?");
  row.bind(1, id);
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getString(), "code");
  EXPECT_EQ(row.getColumn(1).getInt64(), 1700000000123);
  EXPECT_EQ(row.getColumn(2).getString(), "{\"a\":\"caf\xC3\xA9\",\"b\":\"2\"}");
  EXPECT_EQ(row.getColumn(3).getInt(), 1);
}

TEST_F(RequestStorageTest, DbPathNamesTheAppKey) {
  EXPECT_EQ(RequestStorage::DbPath("D:\\data\\db", "KEY"), "D:\\data\\db\\tc_KEY_0e.db");
  // A trailing backslash must not be doubled.
  EXPECT_EQ(RequestStorage::DbPath("D:\\data\\db\\", "KEY"), "D:\\data\\db\\tc_KEY_0e.db");
  // An empty folder selects a default location, of which only the end is checked.
  const std::string fallback = RequestStorage::DbPath("", "KEY");
  EXPECT_NE(fallback.find("\\Halvex\\telvar\\tc_KEY_0e.db"), std::string::npos) << fallback;
}

}  // namespace
