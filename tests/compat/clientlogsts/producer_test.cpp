/*
 * Runs the producer against a development log store while the test holds the clock. Send queues a
 * record, a batch leaves when its linger ends or it is full, failed posts wait on retry timers,
 * and the outcome comes back through the callback. Time moves only when a test advances it, so a
 * timer has to exist before the clock is moved past it. Request counts at the store and the
 * collected outcomes are then compared.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "compat/clientlogsts/producer.h"
#include "compat/clientlogsts/put_logs_request.h"
#include "compat/clientlogsts/tls_probe.h"
#include "shipper_fixture.h"

namespace pc::clientlogsts {
namespace {

using namespace std::chrono_literals;

using testing::kWait;

// Keeps the outcomes the producer reports.
class Outcomes final : public SendCallback {
 public:
  // Both outcomes go into one list in the order reported; BatchResult::success tells them apart.
  void Success(const BatchResult& r) override { Add(r); }
  void Fail(const BatchResult& r) override { Add(r); }
  // Counts every result since the object was made, not new ones, and returns false after kWait.
  // Results come one per record: a batch of two records satisfies WaitFor(2).
  bool WaitFor(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kWait, [&] { return results_.size() >= n; });
  }
  // Returns a copy taken under the lock, since further results may be added while the caller
  // reads.
  std::vector<BatchResult> Results() {
    std::lock_guard lk(mu_);
    return results_;
  }

 private:
  void Add(const BatchResult& r) {
    std::lock_guard lk(mu_);
    results_.push_back(r);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<BatchResult> results_;
};

class ProducerTest : public testing::ShipperTest {
 protected:
  devnode::LogStore& Store() { return *node_->log_stores().front(); }

  // The base setup, which a test may change before passing it to Make. The callbacks capture this,
  // so a producer must not call them after the fixture is gone.
  ProducerConfig Config() {
    ProducerConfig c;
    c.endpoint = Store().endpoint();
    c.region = "dev";
    c.trust_pem = node_->pki().ca_pem;
    c.clock = clock_;
    c.now_unix_ms = options_.now_unix_ms;
    // Counts the pulls and hands out whatever next_token_ holds at that moment. The lock is needed
    // because a test changes the token while a producer is running.
    c.update_token = [this]() -> std::expected<StsCredentials, errs::Error> {
      std::lock_guard lk(token_mu_);
      ++token_calls_;
      return StsCredentials{"dev-ak", "dev-secret", next_token_, NowMs() + 3600 * 1000};
    };
    c.diagnostic = [this](const std::string& line) {
      std::lock_guard lk(token_mu_);
      diagnostics_.push_back(line);
    };
    return c;
  }
  std::shared_ptr<Producer> Make(ProducerConfig c) {
    auto p = Producer::Start(std::move(c));
    // EXPECT and not ASSERT, because an ASSERT may only return from a function without a result.
    EXPECT_TRUE(p);
    return p ? *p : nullptr;
  }
  // The returned error tells only whether the record was taken into the queue. What became of the
  // post arrives later in the outcomes_ object that was current at this call.
  errs::Error SendOne(Producer& p, std::string msg = "m") {
    return p.Send("dev-project", "dev-track", "", "", LogRecord{1'760'000'000, {{"msg", std::move(msg)}}}, outcomes_);
  }
  // Counts requests at the listener, so posts answered by a scripted response are included.
  size_t Posts() { return Store().listener().log().CountPath(Store().BatchPath()); }
  // Lets the batch linger pass once its timer exists.
  void PassLinger() {
    // A timer created after the advance would count its two seconds from the later time, and the
    // batch would stay queued.
    ASSERT_TRUE(clock_->WaitForTimers(1));
    clock_->Advance(2s);
  }

  std::shared_ptr<Outcomes> outcomes_ = std::make_shared<Outcomes>();
  std::mutex token_mu_;
  int token_calls_ = 0;
  std::string next_token_ = "dev-token";
  std::vector<std::string> diagnostics_;
};

TEST_F(ProducerTest, ABatchIsPostedSignedAfterItsLingerWithTheRecordsInOrder) {
  auto p = Make(Config());
  ASSERT_EQ(SendOne(*p, "first"), nullptr);
  ASSERT_EQ(p->Send("dev-project", "dev-track", "", "",
                    LogRecord{1'760'000'001, {{"msg", "second"}, {"b", "2"}, {"a", "<&>"}}}, outcomes_),
            nullptr);
  // 1999 ms and then 1 ms bracket a linger of exactly 2000 ms.
  clock_->Advance(1999ms);
  EXPECT_EQ(Posts(), 0u) << "the batch waits for its linger";
  clock_->Advance(1ms);
  ASSERT_TRUE(Store().WaitForBatches(1));
  ASSERT_TRUE(outcomes_->WaitFor(2));
  for (const auto& r : outcomes_->Results()) {
    EXPECT_TRUE(r.success);
    ASSERT_EQ(r.attempts.size(), 1u);
  }
  auto batch = Store().Batches().front();
  EXPECT_TRUE(batch.accepted) << batch.refusal;
  EXPECT_EQ(batch.path, "/logstores/dev-track/shards/lb");
  EXPECT_EQ(batch.accessKeyId, "dev-ak");
  EXPECT_EQ(batch.Header("x-acs-security-token"), "dev-token");
  // The project goes in front of the endpoint in the Host header.
  EXPECT_EQ(batch.Header("Host"), "dev-project." + Store().endpoint());
  EXPECT_EQ(batch.Header("Content-Type"), "application/json");
  ASSERT_EQ(batch.records.size(), 2u);
  EXPECT_EQ(batch.records[0].time, 1'760'000'000);
  // Pairs keep the order in which they were given, "b" before "a", and "<&>" arrives unchanged.
  EXPECT_EQ(batch.records[1].contents,
            (std::vector<std::pair<std::string, std::string>>{{"msg", "second"}, {"b", "2"}, {"a", "<&>"}}));
  EXPECT_EQ(token_calls_, 1);

  // Credentials held with time left are not pulled again.
  ASSERT_EQ(SendOne(*p), nullptr);
  PassLinger();
  ASSERT_TRUE(Store().WaitForBatches(2));
  ASSERT_TRUE(outcomes_->WaitFor(3));
  EXPECT_EQ(token_calls_, 1);
  EXPECT_EQ(p->Close(100ms), nullptr);
}

TEST_F(ProducerTest, RefusedCredentialsArePulledAgainBeforeTheRetry) {
  // Set before the first pull, so the producer starts out with a token the store refuses.
  next_token_ = "stale-token";
  auto p = Make(Config());
  ASSERT_EQ(SendOne(*p), nullptr);
  PassLinger();
  // The refused post must have arrived before the token changes; otherwise the first attempt could
  // already carry the good one.
  ASSERT_TRUE(Store().WaitForBatches(1));
  {
    std::lock_guard lk(token_mu_);
    next_token_ = "dev-token";
  }
  ASSERT_TRUE(clock_->WaitForTimers(1));  // the retry
  // The first retry pause is 100 ms.
  clock_->Advance(100ms);
  ASSERT_TRUE(outcomes_->WaitFor(1));
  auto result = outcomes_->Results().front();
  EXPECT_TRUE(result.success);
  ASSERT_EQ(result.attempts.size(), 2u);
  EXPECT_EQ(result.attempts[0].httpStatus, 401);
  EXPECT_EQ(result.attempts[0].code, "Unauthorized");
  // One pull for the first post and one after the 401.
  EXPECT_EQ(token_calls_, 2);
  EXPECT_EQ(p->Close(100ms), nullptr);
}

// The process-wide options of a development build add the development server CA to the system
// store, as its node search does, so the development node's log stores are reached; a production
// build's trust the system store alone and refuse them. Probe and batch alike.
TEST_F(ProducerTest, DevelopmentBuildsAlsoTrustTheDevelopmentServerCAProductionBuildsDoNot) {
  const Options production = DefaultOptions(false);
  EXPECT_TRUE(production.trust_pem.empty());
  EXPECT_TRUE(production.extra_trust_pem.empty());
  const Options development = DefaultOptions(true);
  EXPECT_TRUE(development.trust_pem.empty()) << "the system store stays in use";
  EXPECT_EQ(development.extra_trust_pem, node_->pki().ca_pem);

  const struct {
    const char* name;
    Options options;
    bool reached;
  } cases[] = {
      {"development build", development, true},
      {"production build", production, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto probed = probeTLSRtt({}, Store().endpoint(), c.options.trust_pem, c.options.extra_trust_pem);
    EXPECT_EQ(probed.has_value(), c.reached) << (probed ? std::string() : errs::Text(probed.error()));

    // A new collector for each case, so that front() belongs to this case's producer. SendOne
    // passes on whatever outcomes_ holds.
    auto outcomes = std::make_shared<Outcomes>();
    outcomes_ = outcomes;
    const size_t before = Store().Batches().size();
    ProducerConfig config = Config();
    config.trust_pem = c.options.trust_pem;
    config.extra_trust_pem = c.options.extra_trust_pem;
    // Without retries a failed handshake is reported at once; a retry would wait for a clock that
    // this test does not move again.
    config.retries = 0;
    auto p = Make(std::move(config));
    ASSERT_EQ(SendOne(*p), nullptr);
    PassLinger();
    ASSERT_TRUE(outcomes->WaitFor(1));
    EXPECT_EQ(outcomes->Results().front().success, c.reached) << outcomes->Results().front().LastMessage();
    // A producer that does not trust the store sends it no batch, so the count stays as it was.
    EXPECT_EQ(Store().Batches().size(), before + (c.reached ? 1 : 0));
    EXPECT_EQ(p->Close(100ms), nullptr);
  }
}

TEST_F(ProducerTest, BadRequestAndNotFoundAreNotRetried) {
  for (int status : {400, 404}) {
    SCOPED_TRACE(status);
    // The scripted answer takes the place of the store's own, and its errorCode and errorMessage
    // must come back as the result's last code and message.
    Store().listener().routes().Script(
        "POST", Store().BatchPath(),
        {.status = status, .body = R"({"errorCode":"PostBodyInvalid","errorMessage":"bad group"})"});
    auto outcomes = std::make_shared<Outcomes>();
    outcomes_ = outcomes;
    const size_t before = Posts();
    auto p = Make(Config());
    ASSERT_EQ(SendOne(*p), nullptr);
    PassLinger();
    ASSERT_TRUE(outcomes->WaitFor(1));
    auto result = outcomes->Results().front();
    EXPECT_FALSE(result.success);
    ASSERT_EQ(result.attempts.size(), 1u);
    EXPECT_EQ(result.LastCode(), "PostBodyInvalid");
    EXPECT_EQ(result.LastMessage(), "bad group");
    // A waiting retry would show up as a timer on the test clock.
    EXPECT_EQ(clock_->PendingTimers(), 0u) << "no retry is waiting";
    EXPECT_EQ(Posts(), before + 1);
    EXPECT_EQ(p->Close(100ms), nullptr);
  }
  std::lock_guard lk(token_mu_);
  // One line for each failed batch: one for 400 and one for 404.
  ASSERT_EQ(diagnostics_.size(), 2u);
  EXPECT_EQ(diagnostics_[0],
            "producer batch failed project=dev-project logstore=dev-track records=1 attempts=1 code=PostBodyInvalid "
            "msg=bad group");
}

TEST_F(ProducerTest, AServerErrorIsRetriedTenTimesWithGrowingPauses) {
  Store().listener().routes().Script("POST", Store().BatchPath(),
                                     {.status = 500, .body = R"({"errorCode":"InternalServerError","errorMessage":"x"})"});
  auto p = Make(Config());
  ASSERT_EQ(SendOne(*p), nullptr);
  PassLinger();
  // The expected pause doubles from 100 ms: 200, 400 and so on up to 25600 ms before the ninth
  // retry. The tenth would be 51200 ms and is cut to 50 s.
  auto pause = 100ms;
  for (int retry = 1; retry <= 10; ++retry) {
    SCOPED_TRACE(retry);
    // The post must be in and its retry timer set before the clock moves; otherwise the advance
    // would be spent before the pause begins.
    ASSERT_TRUE(Store().listener().log().WaitForCount(static_cast<size_t>(retry)));
    ASSERT_TRUE(clock_->WaitForTimers(1));
    clock_->Advance(pause - 1ms);
    EXPECT_EQ(Posts(), static_cast<size_t>(retry)) << "not before its pause";
    clock_->Advance(1ms);
    pause = std::min<std::chrono::milliseconds>(pause * 2, 50s);
  }
  ASSERT_TRUE(outcomes_->WaitFor(1));
  auto result = outcomes_->Results().front();
  EXPECT_FALSE(result.success);
  // The first post and ten retries.
  EXPECT_EQ(result.attempts.size(), 11u);
  EXPECT_EQ(result.LastCode(), "InternalServerError");
  EXPECT_EQ(Posts(), 11u);
  EXPECT_EQ(clock_->PendingTimers(), 0u);
  EXPECT_EQ(p->Close(100ms), nullptr);
}

TEST_F(ProducerTest, FullBatchesLeaveAtOnceAndAFullBufferRefuses) {
  auto p = Make(Config());
  // The clock is not advanced in this test, so a batch can leave only because it is full or the
  // producer is closed.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(SendOne(*p, std::to_string(i)), nullptr);
  ASSERT_TRUE(Store().WaitForBatches(1)) << "4096 records make a batch without waiting";
  EXPECT_EQ(Store().Batches().front().records.size(), 4096u);

  // One such record stays below 512 KiB; two make 600 KiB, so they leave together as one batch of
  // two.
  const std::string big(300 * 1024, 'x');
  ASSERT_EQ(SendOne(*p, big), nullptr);
  ASSERT_EQ(SendOne(*p, big), nullptr);
  ASSERT_TRUE(Store().WaitForBatches(2)) << "512 KiB make a batch without waiting";
  EXPECT_EQ(Store().Batches()[1].records.size(), 2u);
  EXPECT_EQ(p->Close(100ms), nullptr);

  auto config = Config();
  // The first record takes 60 of the 64 KiB and stays queued. The next would bring the total to 68
  // KiB, so Send refuses it at once.
  config.total_size_bytes = 64 * 1024;
  auto small = Make(config);
  ASSERT_EQ(SendOne(*small, std::string(60 * 1024, 'y')), nullptr);
  auto refused = SendOne(*small, std::string(8 * 1024, 'z'));
  EXPECT_EQ(errs::Text(refused), "producer buffer full") << "a log call never waits for room";
  EXPECT_EQ(small->Close(100ms), nullptr);
}

TEST_F(ProducerTest, CloseSendsWhatIsQueuedAndDropsWhatIsNotSentInTime) {
  auto p = Make(Config());
  ASSERT_EQ(SendOne(*p), nullptr);
  EXPECT_EQ(p->Close(100ms), nullptr) << "the lingering batch leaves at once";
  EXPECT_EQ(Store().Batches().size(), 1u);
  EXPECT_EQ(errs::Text(SendOne(*p)), "producer closed");

  Store().listener().routes().Script("POST", Store().BatchPath(), {.status = 503});
  auto stuck = Make(Config());
  ASSERT_EQ(SendOne(*stuck), nullptr);
  // Close blocks until the test clock reaches its limit, so it runs on another thread while this
  // one moves the clock.
  auto closed = std::async(std::launch::async, [&] { return stuck->Close(100ms); });
  ASSERT_TRUE(clock_->WaitForTimers(2));  // the close limit and the retry
  clock_->Advance(100ms);
  EXPECT_EQ(errs::Text(closed.get()), "producer close timed out, 1 batches not sent");
  // The dropped batch has brought no callback by the time Close returns.
  const size_t results = outcomes_->Results().size();
  EXPECT_EQ(results, 1u) << "only the first producer's batch was reported";
}

}  // namespace
}  // namespace pc::clientlogsts
