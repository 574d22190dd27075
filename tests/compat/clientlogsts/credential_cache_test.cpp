/*
 * Checks where the credential cache takes its credential from: its memory copy, the persisted
 * record or a new fetch from the development node. Most tests script the endpoint to answer 500,
 * so a success proves that no fetch was needed, and then compare request counts and log lines. The
 * key-value store outlives a single cache object, so a fresh CredentialCache plays the part of a
 * restarted process with empty memory.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "compat/clientlogsts/credential_cache.h"
#include "compat/clientlogsts/persisted_credential.h"
#include "compat/secure/protected_value.h"
#include "shipper_fixture.h"

namespace pc::clientlogsts {
namespace {

using namespace std::chrono_literals;

using testing::kWait;

class CredentialCacheTest : public testing::ShipperTest {
 protected:
  std::expected<discovery::ClientLogStsData, errs::Error> Ensure(CredentialCache& cache) {
    return cache.EnsureCredential({}, "prd", "1.2.3");
  }
  // Expiry is set relative to NowMs(), so a case states the time left and not a date. The store
  // list must not be empty, or the record would be refused on reading with "empty logstores".
  discovery::ClientLogStsData Record(std::chrono::milliseconds left) const {
    return {1, "dev", "dev-ak", "dev-secret", "dev-token", NowMs() + left.count(), 1,
            {{"track", node_->log_stores().front()->endpoint(), "dev-project", "dev-track", "dev"}}};
  }
  // Looks only at whether bytes are present, not at whether they open, so a damaged record still
  // counts until it is deleted.
  bool Persisted() const { return kv::GetBytes(kv::kScopeClientLogSts, kPersistedKey).has_value(); }
};

TEST_F(CredentialCacheTest, AMemoryCopyIsKeptWhileMoreThanThirtyMinutesAreLeft) {
  struct Case {
    // The two values lie one minute either side of the thirty-minute limit; the limit itself is
    // not covered here.
    std::chrono::minutes left;
    bool second_call_fetches;
  } cases[] = {{31min, false}, {29min, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left.count());
    deleteFromKV();  // the memory copy alone
    CredentialCache cache(options_);
    ScriptStsExpiringIn(c.left);
    // Requests add up over the cases, so each case compares against its own starting count.
    const size_t before = StsRequests();
    ASSERT_TRUE(Ensure(cache));
    ASSERT_EQ(StsRequests(), before + 1);
    // From here a fetch can only fail, so a second success must come from the copy in memory.
    ScriptSts(500, R"({"code":9,"message":"down"})");
    auto second = Ensure(cache);
    EXPECT_EQ(StsRequests(), before + 1 + (c.second_call_fetches ? 1 : 0));
    // A stale copy is not handed out when its refresh fails, though it is still valid.
    EXPECT_EQ(second.has_value(), !c.second_call_fetches);
    if (!second) {
      EXPECT_EQ(errs::Text(second.error()), "client-log-sts failed: http=500 code=9 msg=down");
    }
  }
}

TEST_F(CredentialCacheTest, APersistedCopyIsUsedByItsTimeLeft) {
  struct Case {
    const char* name;
    // The log lines carry this value in milliseconds: 40 min gives 2400000 and 10 min gives
    // 600000. They match exactly only while the test clock stands still between saving the record
    // and Ensure.
    std::chrono::milliseconds left;
    bool fetches;
    // For the stale record this is true although Ensure returns an error: the copy is loaded into
    // memory, but the caller is not given it once the refresh has failed.
    bool kept_in_memory;
    bool still_persisted;  // with the fetch failing
    const char* line;
  } cases[] = {
      {"fresh", 40min, false, true, true, "clientlogsts ensure kv hit remainMs=2400000"},
      {"stale", 10min, true, true, true, "clientlogsts ensure kv stale remainMs=600000, refresh"},
      {"nearly expired", 20s, true, false, false, "clientlogsts ensure kv expired remainMs=20000, delete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    saveToKV(Record(c.left));
    ScriptSts(500, R"({"code":9,"message":"down"})");
    const size_t before = StsRequests();
    CredentialCache cache(options_);
    auto got = Ensure(cache);
    EXPECT_EQ(got.has_value(), !c.fetches);
    EXPECT_EQ(StsRequests() - before, c.fetches ? 1u : 0u);
    EXPECT_EQ(cache.MemoryCopy().has_value(), c.kept_in_memory);
    EXPECT_EQ(Persisted(), c.still_persisted);
    // Lines are gathered over the whole test; one match is enough here because the remaining time
    // makes each case's text different.
    EXPECT_EQ(LinesWith(c.line).size(), 1u);
  }
}

TEST_F(CredentialCacheTest, AnUnusablePersistedRecordIsDeletedAndFetchedAnew) {
  auto valid = Record(40min);
  auto no_stores = valid;
  no_stores.Logstores.clear();
  struct Case {
    const char* name;
    // Each case writes through its own path: saveToKV protects a record that then fails
    // validation, while the direct PutBytes calls bypass that protection.
    std::function<void()> store;
    const char* why;
  } cases[] = {
      {"fails validation", [&] { saveToKV(no_stores); }, "empty logstores"},
      {"stored in clear",
       [&] { ASSERT_EQ(kv::PutBytes(kv::kScopeClientLogSts, kPersistedKey, EncodeCredential(valid)), nullptr); },
       "not in protected form"},
      {"does not open", [&] { ASSERT_EQ(kv::PutBytes(kv::kScopeClientLogSts, kPersistedKey, "pv1:AAAA"), nullptr); },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.store();
    // The failing fetch also keeps the deletion visible. A successful one would store a new
    // record, and Persisted() would be true again.
    ScriptSts(500, R"({"code":9,"message":"down"})");
    const size_t before = StsRequests();
    // The cases share one log, so the new warning is recognised by the count growing by one and is
    // then read from the back.
    const size_t warned = LinesWith("clientlogsts kv invalid payload err=").size();
    CredentialCache cache(options_);
    EXPECT_FALSE(Ensure(cache));
    EXPECT_EQ(StsRequests(), before + 1) << "fetched anew";
    EXPECT_FALSE(Persisted()) << "deleted";
    auto lines = LinesWith("clientlogsts kv invalid payload err=");
    ASSERT_EQ(lines.size(), warned + 1);
    EXPECT_NE(lines.back().find(c.why), std::string::npos) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(", delete")) << lines.back();
  }
}

TEST_F(CredentialCacheTest, AFetchedRecordIsKeptInMemoryAndProtectedAtRest) {
  CredentialCache cache(options_);
  RestoreSts();
  auto got = Ensure(cache);
  ASSERT_TRUE(got) << errs::Text(got.error());
  EXPECT_EQ(got->AccessKeyId, "dev-ak");
  EXPECT_EQ(got->Logstores.front().Endpoint, node_->log_stores().front()->endpoint());
  EXPECT_EQ(node_->discovery().log().Snapshot().back().target,
            "/client-log-sts?deviceType=desktop&product=prd&ver=1.2.3");

  // Reads the raw bytes, not the decoded record, to see what is really stored.
  auto stored = kv::GetBytes(kv::kScopeClientLogSts, kPersistedKey);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(secure::IsProtected(*stored));
  EXPECT_EQ(stored->find("dev-secret"), std::string::npos);
  EXPECT_EQ(stored->find("dev-token"), std::string::npos);
  // The next process reads it back: a new cache with an empty memory takes it without a request.
  CredentialCache next(options_);
  // Taken after the first cache's fetch, so an unchanged count means the second cache was served
  // from the store.
  const size_t before = StsRequests();
  auto again = Ensure(next);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->SecurityToken, "dev-token");
  EXPECT_EQ(StsRequests(), before);
  // Covers the lines of both caches, on the fetching and on the reading path: neither the secret
  // nor the token may be logged.
  for (const auto& line : Lines()) {
    EXPECT_EQ(line.find("dev-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("dev-token"), std::string::npos) << line;
  }
}

TEST_F(CredentialCacheTest, AFetchedRecordWithThirtySecondsOrLessLeftIsNoCredential) {
  CredentialCache cache(options_);
  // Exactly the limit, so the comparison has to be inclusive: 30 s left already counts as expired.
  ScriptStsExpiringIn(30s);
  auto got = Ensure(cache);
  ASSERT_FALSE(got);
  EXPECT_EQ(errs::Text(got.error()), "clientlogsts: no credential");
  // Callers can test for this error by identity, so the text alone is not enough.
  EXPECT_TRUE(errs::Is(got.error(), ErrNoCredential()));
  EXPECT_FALSE(cache.MemoryCopy());
  EXPECT_FALSE(Persisted());
  EXPECT_EQ(LinesWith("clientlogsts ensure fetched already expired").size(), 1u);
}

TEST_F(CredentialCacheTest, ConcurrentCallersShareOneFetch) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler holds its answer until the test releases it, which keeps the first fetch in flight
  // while the second caller arrives. It owns a copy of the shared future.
  node_->discovery().routes().Handle("GET", "/client-log-sts", [&, released](const devnode::NodeRequest&) {
    released.wait();
    return devnode::NodeResponse::Json(
        200, R"({"code":0,"message":"ok","data":{"accessKeyId":"dev-ak","accessKeySecret":"dev-secret",)"
             R"("securityToken":"dev-token","expirationAt":)" +
                 std::to_string(NowMs() + 3600 * 1000) +
                 R"(,"logstores":[{"name":"track","endpoint":"127.0.0.1","project":"p","logstore":"l"}]}})");
  });
  CredentialCache cache(options_);
  auto first = std::async(std::launch::async, [&] { return Ensure(cache); });
  // The first request must have reached the server before the second caller starts, so that the
  // order of the two is fixed.
  ASSERT_TRUE(node_->discovery().log().WaitForCount(1, kWait));
  auto second = std::async(std::launch::async, [&] { return Ensure(cache); });
  // The result is kept and asserted after the release. A failed assertion here would leave the
  // test while both calls still wait for the handler, and the futures' destructors would block on
  // them.
  const bool joined = cache.WaitForFetchWaiters(1, kWait);
  release.set_value();
  ASSERT_TRUE(joined);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(StsRequests(), 1u);
  // The caller that started the fetch logs shared=true as well, hence two lines for one request.
  EXPECT_EQ(LinesWith("clientlogsts fetch ok shared=true").size(), 2u);
}

}  // namespace
}  // namespace pc::clientlogsts
