// A fresh account database per test, with a raw connection on the same file for setting up rows
// and faults the store's own operations cannot produce.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "db_test_support.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db::testing {

// Calls its function with the trace of every statement the store runs or refuses.
class StatementProbe : public sqlite::SqlHook {
 public:
  using Fn = std::function<void(const sqlite::StatementTrace&)>;
  void OnStatement(const sqlite::StatementTrace& t) override {
    Fn fn;
    {
      std::lock_guard lock(mu_);
      fn = fn_;
    }
    if (fn) fn(t);
  }
  void Set(Fn fn) {
    std::lock_guard lock(mu_);
    fn_ = std::move(fn);
  }

 private:
  std::mutex mu_;
  Fn fn_;
};

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallResolver();
    SetSqlHookFactory([p = probe](const SqlLogConfig&) { return p; });
    auto dir = FreshDir(std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    auto [d, err] = NewDataBase(nullptr, "me", dir.string(), 3);
    ASSERT_EQ(err, nullptr) << errs::Text(err);
    db = d;
    auto c = sqlite::Conn::Open(db->dbPath(), sqlite::OpenOptions{});
    ASSERT_TRUE(c) << errs::Text(c.error());
    raw = std::move(*c);
  }
  void TearDown() override {
    raw.reset();
    if (db) (void)db->Close(nullptr);
    SetSqlHookFactory(nullptr);
  }

  void Exec(const std::string& sql, const sqlite::Values& args = {}) {
    auto err = raw->Exec(sql, args);
    ASSERT_EQ(err, nullptr) << sql << ": " << errs::Text(err);
  }
  // The first column of every row, as text.
  std::vector<std::string> Texts(const std::string& sql, const sqlite::Values& args = {}) {
    std::vector<std::string> out;
    auto err = raw->Query(sql, args, [&](const sqlite::Row& r) -> errs::Error {
      out.push_back(r.IsNull(0) ? "<null>" : r.Text(0));
      return nullptr;
    });
    EXPECT_EQ(err, nullptr) << sql << ": " << errs::Text(err);
    return out;
  }
  // Makes every insert into `table` fail whose `column` equals `value`.
  void FailInsertsWhere(const std::string& table, const std::string& column, const std::string& value) {
    Exec("CREATE TRIGGER fail_" + table + " BEFORE INSERT ON `" + table + "` WHEN NEW.`" + column + "` = '" + value +
         "' BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  }

  std::shared_ptr<DataBase> db;
  std::unique_ptr<sqlite::Conn> raw;
  std::shared_ptr<StatementProbe> probe = std::make_shared<StatementProbe>();
};

inline std::string ErrText(const errs::Error& e) { return errs::Text(e); }
inline bool Contains(const errs::Error& e, std::string_view part) {
  return e && errs::Text(e).find(part) != std::string::npos;
}

}  // namespace pc::db::testing
