// Test doubles around the long-connection manager: a scripted connection on a fake clock, a
// listener and an API-error callback that record what they hear, and a log hook tests can wait on.
// Every wait is bounded by a generous real-time guard and returns false when it ran out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/interaction/long_conn.h"
#include "omb_rix_sdk_callback/listeners.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/timer/fake_clock.h"
#include "vylog/logger.h"

namespace pc::interaction::testing {

inline constexpr std::chrono::seconds kGuard{30};

// Waits on `cv` under `lock` until `pred` holds, at most kGuard of real time.
template <class Pred>
bool WaitGuarded(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Pred pred) {
  return cv.wait_for(lock, kGuard, pred);
}

// A connection whose dials follow a script and whose reads deliver queued frames, control frames
// and failures. Reads honour the read deadline on the fake clock; a server ping is answered with a
// pong echoing its data, as the real connection does.
class FakeLongConn final : public LongConn {
 public:
  struct DialScript {
    enum class Kind { Accept, Refuse, Fail, Hang };
    Kind kind = Kind::Accept;
    HandshakeHeaders headers;  // Accept and Refuse
    int status = 0;            // Refuse
    std::string body;          // Refuse
    std::string error;         // Fail
  };
  struct Dialed {
    std::string url;
    timer::TimePoint at;
  };
  struct Written {
    int kind = 0;
    std::string data;
    timer::TimePoint at;
    timer::TimePoint writeDeadline;
  };

  explicit FakeLongConn(std::shared_ptr<timer::FakeClock> clock) : clock_(std::move(clock)) {}
  ~FakeLongConn() override;

  // Closes for good: every later dial and read fails (the end of a test).
  void Shutdown();
  // Runs inside every dial, before its script is applied.
  void OnDial(std::function<void()> hook);

  // Dials take the scripts in order; without one a dial is accepted with no headers.
  void ScriptDial(DialScript script);
  static DialScript Accept(HandshakeHeaders headers = {});
  static DialScript Refuse(int status, std::string body);
  static DialScript Fail(std::string error);
  static DialScript Hang();

  // What the server sends next, in order.
  void PushFrame(int kind, std::string data);
  void PushServerPing(std::string data);
  void PushServerPong(std::string data);
  // The read fails with `text` (a close frame, a broken connection).
  void PushReadError(std::string text);
  // The read throws, as a step that runs out of memory does.
  void PushReadThrow();

  std::vector<Dialed> Dials() const;
  std::vector<Written> Writes() const;
  size_t Closes() const;
  // Times a read began waiting for the server (nothing queued), also again after a control frame.
  size_t BlockedReads() const;
  timer::TimePoint ReadDeadline() const;
  int64_t ReadLimit() const;

  bool WaitDials(size_t n) const;
  bool WaitWrites(size_t n) const;
  bool WaitCloses(size_t n) const;
  bool WaitBlockedReads(size_t n) const;

  // LongConn
  errs::Error Close() override;
  DialResult Dial(const ccontext::ContextPtr& ctx, std::string_view url) override;
  bool IsNil() const override;
  std::string LocalAddr() const override;
  ReadResult ReadMessage() override;
  void SetPingHandler(ControlHandler handler) override;
  void SetPongHandler(ControlHandler handler) override;
  errs::Error SetReadDeadline(timer::Duration d) override;
  void SetReadLimit(int64_t bytes) override;
  errs::Error SetWriteDeadline(timer::Duration d) override;
  errs::Error WriteMessage(int kind, std::string_view data) override;

 private:
  struct Inbound {
    enum class Kind { Frame, Ping, Pong, Error, Throw };
    Kind kind;
    int frameKind = 0;
    std::string data;
  };
  void ArmDeadlineLocked();
  void DisarmDeadlineLocked();

  const std::shared_ptr<timer::FakeClock> clock_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<DialScript> scripts_;
  std::deque<Inbound> inbound_;
  std::vector<Dialed> dials_;
  std::vector<Written> writes_;
  size_t closes_ = 0;
  size_t blockedReads_ = 0;
  size_t connections_ = 0;
  bool open_ = false;
  bool shut_ = false;
  timer::TimePoint readDeadline_{};
  timer::TimePoint armedFor_{};
  std::shared_ptr<timer::Timer> deadlineTimer_;
  timer::TimePoint writeDeadline_{};
  int64_t readLimit_ = 0;
  ControlHandler ping_;
  ControlHandler pong_;
  std::function<void()> onDial_;
};

// The names of the process's threads as the system lists them.
std::vector<std::string> ThreadNames();
// Waits (30 s at most) until no thread carries `name`: a joined thread may stay listed for a moment
// while the kernel reaps it. True when none is left.
bool WaitNoThreadNamed(const std::string& name);

// Every event of the connection listener, in order, as "OnConnectFailed 10000 <text>" and so on.
class RecordingConnListener final : public omb_rix_sdk_callback::OnConnListener {
 public:
  void OnConnectFailed(int32_t code, const std::string& message) override;
  void OnConnectSuccess() override {
    if (onConnectSuccess) onConnectSuccess();
    Add("OnConnectSuccess");
  }
  void OnConnecting() override { Add("OnConnecting"); }
  void OnKickedOffline(const std::string& reason) override { Add("OnKickedOffline " + reason); }
  // Runs inside OnConnectSuccess, before it is recorded (set before the manager runs).
  std::function<void()> onConnectSuccess;
  void OnUserTokenExpired() override { Add("OnUserTokenExpired"); }
  void OnUserTokenInvalid(const std::string& message) override { Add("OnUserTokenInvalid " + message); }

  std::vector<std::string> Events() const;
  // Drops the events heard so far.
  std::vector<std::string> Take();
  bool WaitEvents(size_t n) const;

 private:
  void Add(std::string e);
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> events_;
};

// The coded errors handed to the API-error callback.
class RecordingApiErr final : public ccontext::ApiErrCodeCallback {
 public:
  void OnError(const ccontext::ContextPtr& ctx, const errs::Error& err) override;
  // "<code> <msg>" of each coded error.
  std::vector<std::string> Codes() const;
  bool WaitCodes(size_t n) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> codes_;
};

// Installs itself as the process logger's only hook for its lifetime and keeps every line.
class LogWatch final : public vylog::Hook, public std::enable_shared_from_this<LogWatch> {
 public:
  static std::shared_ptr<LogWatch> Install();
  ~LogWatch() override;

  errs::Error Fire(const vylog::Entry& entry, std::string_view line) override;
  std::vector<vylog::Level> Levels() const override { return {}; }

  std::vector<std::string> Lines() const;
  // Lines whose message is exactly `msg`.
  std::vector<std::string> WithMessage(std::string_view msg) const;
  size_t Count(std::string_view msg) const;
  bool WaitFor(std::string_view msg, size_t n = 1) const;
  // The field `key` of the n-th entry whose message is `msg`; null when there is no such entry or field.
  nlohmann::json Field(std::string_view msg, std::string_view key, size_t n = 0) const;
  bool AnyLineContains(std::string_view text) const;

 private:
  LogWatch() = default;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> lines_;  // message, line
  std::vector<vylog::Entry> entries_;
};

}  // namespace pc::interaction::testing
