// A result sink for tests of asynchronous operations: records every answer, from any thread, and
// lets the test wait for the first one with a limit instead of blocking for ever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/api_intf/rlt_callback.h"

namespace pc::test_support {

struct Answer {
  bool ok = false;  // OnSuccess rather than OnError
  int32_t code = 0;
  std::string strCode, message, data;
  // The data of a success, the message of a failure: what a failed expectation should show.
  const std::string& text() const { return ok ? data : message; }
};

class AnswerRecorder : public api_intf::IRltCallback {
 public:
  // kOnce: a second answer fails the running test (an operation answers exactly once).
  // kMany: the sink is fed several answers on purpose and records them all.
  enum class Expect { kOnce, kMany };
  static constexpr std::chrono::seconds kDefaultLimit{60};

  explicit AnswerRecorder(Expect expect = Expect::kOnce) : expect_(expect) {}

  void OnError(int32_t code, const std::string& strCode, const std::string& message,
               const std::string& data) override {
    Record({false, code, strCode, message, data});
  }
  void OnSuccess(const std::string& data) override { Record({true, 0, "", "", data}); }

  // Whether an answer came within `limit`.
  bool WaitAnswered(std::chrono::milliseconds limit = kDefaultLimit) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [this] { return !answers_.empty(); });
  }
  // The first answer; when none came within `limit` the test fails and an empty failure is given.
  Answer Wait(std::chrono::milliseconds limit = kDefaultLimit) const {
    if (!WaitAnswered(limit)) {
      ADD_FAILURE() << "no answer within " << limit.count() << " ms";
      return Answer{false, -1, "<no answer>", "<no answer>", ""};
    }
    std::lock_guard lk(mu_);
    return answers_.front();
  }

  bool Answered() const { return Count() > 0; }
  size_t Count() const {
    std::lock_guard lk(mu_);
    return answers_.size();
  }
  std::vector<Answer> Answers() const {
    std::lock_guard lk(mu_);
    return answers_;
  }

 private:
  void Record(Answer a) {
    size_t count = 0;
    {
      std::lock_guard lk(mu_);
      answers_.push_back(std::move(a));
      count = answers_.size();
    }
    cv_.notify_all();
    if (expect_ == Expect::kOnce && count > 1) ADD_FAILURE() << "answered " << count << " times";
  }

  const Expect expect_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Answer> answers_;
};

// A sink that passes every answer on to a recorder the test keeps, for callers that take the
// sink's ownership and may answer as they let it go.
class ForwardingSink : public api_intf::IRltCallback {
 public:
  explicit ForwardingSink(std::shared_ptr<AnswerRecorder> to) : to_(std::move(to)) {}
  void OnError(int32_t code, const std::string& strCode, const std::string& message,
               const std::string& data) override {
    to_->OnError(code, strCode, message, data);
  }
  void OnSuccess(const std::string& data) override { to_->OnSuccess(data); }

 private:
  std::shared_ptr<AnswerRecorder> to_;
};

}  // namespace pc::test_support
