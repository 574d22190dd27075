// A LIKE that a test controls, installed on every connection of a store: the first row it sees
// (every row with `parkEvery`) parks its statement until the test resumes it, and every row it
// sees is counted. It never matches. Used to cancel a search while its statement runs.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>

#include "pkg/db/database.h"
#include "pkg/db/sqlite/conn.h"

namespace pc::db::testing {

struct LikeProbe {
  std::atomic<int> calls{0};
  bool parkEvery = false;
  std::promise<void> started;  // set by the first row
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();

  // Replaces LIKE on the store's connections; false when the store is not open.
  bool InstallOn(DataBase& store) {
    return store.EachConnection([this](sqlite::Conn& c) {
      EXPECT_EQ(sqlite3_create_function(c.handle(), "like", 3, SQLITE_UTF8, this, &Like, nullptr, nullptr),
                SQLITE_OK);
    });
  }

 private:
  static void Like(sqlite3_context* c, int, sqlite3_value**) {
    auto* p = static_cast<LikeProbe*>(sqlite3_user_data(c));
    const int n = p->calls.fetch_add(1);
    if (n == 0) p->started.set_value();
    if (n == 0 || p->parkEvery) p->resumed.wait();
    sqlite3_result_int(c, 0);
  }
};

}  // namespace pc::db::testing
