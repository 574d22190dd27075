// The joined-space backfill's scheduling on a real instance with a scripted pass: one run at a
// time, one more pass however many requests arrive during a pass, and a run that ends whatever its
// pass did.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "export/api_impl/conv/unread_reports/joined_space_backfill.h"
#include "export/api_impl/conv/unread_reports/space_unread_report.h"
#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::unread_reports {
namespace {

using namespace std::chrono_literals;

// A pass that reports each start and, while held, waits to be let go.
class BackfillPassProbe {
 public:
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  void ThrowOnPass(int pass) {
    std::lock_guard lock(mu_);
    throwOn_ = pass;
  }
  void Run() {
    std::unique_lock lock(mu_);
    const int pass = ++started_;
    cv_.notify_all();
    cv_.wait_for(lock, 30s, [this] { return !held_; });
    if (pass == throwOn_) throw std::runtime_error("pass failed");
  }
  bool WaitStarted(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return started_ >= n; });
  }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int started_ = 0;
  int throwOn_ = 0;
};

class JoinedSpaceBackfillSchedule : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_ = std::make_unique<BackfillPassProbe>();
    SetJoinedSpaceBackfillPass([](core::CoreInstance&) { probe_->Run(); });
  }
  void TearDown() override {
    probe_->Release();
    EXPECT_TRUE(WaitRunEnded());
    SetJoinedSpaceBackfillPass(nullptr);
    probe_.reset();
  }
  bool RunActive() {
    std::lock_guard lock(inst_->spaceBackfillMu);
    return inst_->spaceBackfillRunning;
  }
  // The flag is cleared by the run's last step: polled with a deadline, never timed.
  bool WaitRunEnded() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (RunActive()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // The installed pass is a plain function: it reaches the probe through this static.
  static inline std::unique_ptr<BackfillPassProbe> probe_;
  std::shared_ptr<core::CoreInstance> inst_ = std::make_shared<core::CoreInstance>(nullptr, "0000bf01");
};

TEST_F(JoinedSpaceBackfillSchedule, RequestsDuringAPassAddExactlyOnePass) {
  probe_->Hold();
  scheduleJoinedSpaceBackfill(*inst_);
  ASSERT_TRUE(probe_->WaitStarted(1));
  scheduleJoinedSpaceBackfill(*inst_);
  scheduleJoinedSpaceBackfill(*inst_);
  scheduleJoinedSpaceBackfill(*inst_);
  probe_->Release();
  ASSERT_TRUE(probe_->WaitStarted(2));
  ASSERT_TRUE(WaitRunEnded());
  EXPECT_EQ(probe_->started(), 2);

  // Once the run ended, a request starts a new one.
  scheduleJoinedSpaceBackfill(*inst_);
  ASSERT_TRUE(probe_->WaitStarted(3));
  ASSERT_TRUE(WaitRunEnded());
  EXPECT_EQ(probe_->started(), 3);
}

TEST_F(JoinedSpaceBackfillSchedule, AFailedPassStillEndsTheRunAndHonoursTheRequestForMore) {
  probe_->ThrowOnPass(1);
  probe_->Hold();
  scheduleJoinedSpaceBackfill(*inst_);
  ASSERT_TRUE(probe_->WaitStarted(1));
  scheduleJoinedSpaceBackfill(*inst_);
  probe_->Release();
  ASSERT_TRUE(probe_->WaitStarted(2));
  ASSERT_TRUE(WaitRunEnded());
  scheduleJoinedSpaceBackfill(*inst_);
  ASSERT_TRUE(probe_->WaitStarted(3));
  ASSERT_TRUE(WaitRunEnded());
  EXPECT_EQ(probe_->started(), 3);
}

}  // namespace
}  // namespace pc::api_impl::unread_reports
