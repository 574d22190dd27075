/*
 * Plays the server side of a connection from queues that a test fills, and keeps what the code
 * under test did so the test can compare afterwards. Each double guards its state with one mutex;
 * changes a test can wait for are made under it and then signalled, and the Wait methods recheck
 * their counts on that signal. Reads and writes work only after an accepted dial. Queued input is
 * not tied to one connection: what was left unread is delivered by the next.
 */
#include "long_conn_fakes.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <new>
#include <fstream>
#include <thread>

#include "vylog/vylog.h"

namespace pc::interaction::testing {

// ---- FakeLongConn ----------------------------------------------------------------------------------

FakeLongConn::DialScript FakeLongConn::Accept(HandshakeHeaders headers) {
  DialScript s;
  s.headers = std::move(headers);
  return s;
}

FakeLongConn::DialScript FakeLongConn::Refuse(int status, std::string body) {
  DialScript s;
  s.kind = DialScript::Kind::Refuse;
  s.status = status;
  s.body = std::move(body);
  return s;
}

FakeLongConn::DialScript FakeLongConn::Fail(std::string error) {
  DialScript s;
  s.kind = DialScript::Kind::Fail;
  s.error = std::move(error);
  return s;
}

FakeLongConn::DialScript FakeLongConn::Hang() {
  DialScript s;
  s.kind = DialScript::Kind::Hang;
  return s;
}

FakeLongConn::~FakeLongConn() {
  std::lock_guard lock(mu_);
  DisarmDeadlineLocked();
}

void FakeLongConn::Shutdown() {
  {
    std::lock_guard lock(mu_);
    shut_ = true;
    open_ = false;
  }
  cv_.notify_all();
}

void FakeLongConn::OnDial(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  onDial_ = std::move(hook);
}

void FakeLongConn::ScriptDial(DialScript script) {
  std::lock_guard lock(mu_);
  scripts_.push_back(std::move(script));
}

void FakeLongConn::PushFrame(int kind, std::string data) {
  {
    std::lock_guard lock(mu_);
    inbound_.push_back({Inbound::Kind::Frame, kind, std::move(data)});
  }
  cv_.notify_all();
}

void FakeLongConn::PushServerPing(std::string data) {
  {
    std::lock_guard lock(mu_);
    inbound_.push_back({Inbound::Kind::Ping, 0, std::move(data)});
  }
  cv_.notify_all();
}

void FakeLongConn::PushServerPong(std::string data) {
  {
    std::lock_guard lock(mu_);
    inbound_.push_back({Inbound::Kind::Pong, 0, std::move(data)});
  }
  cv_.notify_all();
}

void FakeLongConn::PushReadError(std::string text) {
  {
    std::lock_guard lock(mu_);
    inbound_.push_back({Inbound::Kind::Error, 0, std::move(text)});
  }
  cv_.notify_all();
}

void FakeLongConn::PushReadThrow() {
  {
    std::lock_guard lock(mu_);
    inbound_.push_back({Inbound::Kind::Throw, 0, {}});
  }
  cv_.notify_all();
}

std::vector<FakeLongConn::Dialed> FakeLongConn::Dials() const {
  std::lock_guard lock(mu_);
  return dials_;
}

std::vector<FakeLongConn::Written> FakeLongConn::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

size_t FakeLongConn::Closes() const {
  std::lock_guard lock(mu_);
  return closes_;
}

size_t FakeLongConn::BlockedReads() const {
  std::lock_guard lock(mu_);
  return blockedReads_;
}

timer::TimePoint FakeLongConn::ReadDeadline() const {
  std::lock_guard lock(mu_);
  return readDeadline_;
}

int64_t FakeLongConn::ReadLimit() const {
  std::lock_guard lock(mu_);
  return readLimit_;
}

bool FakeLongConn::WaitDials(size_t n) const {
  std::unique_lock lock(mu_);
  return WaitGuarded(cv_, lock, [&] { return dials_.size() >= n; });
}

bool FakeLongConn::WaitWrites(size_t n) const {
  std::unique_lock lock(mu_);
  return WaitGuarded(cv_, lock, [&] { return writes_.size() >= n; });
}

bool FakeLongConn::WaitCloses(size_t n) const {
  std::unique_lock lock(mu_);
  return WaitGuarded(cv_, lock, [&] { return closes_ >= n; });
}

bool FakeLongConn::WaitBlockedReads(size_t n) const {
  std::unique_lock lock(mu_);
  return WaitGuarded(cv_, lock, [&] { return blockedReads_ >= n; });
}

errs::Error FakeLongConn::Close() {
  {
    std::lock_guard lock(mu_);
    ++closes_;
    open_ = false;
  }
  cv_.notify_all();
  return nullptr;
}

DialResult FakeLongConn::Dial(const ccontext::ContextPtr& ctx, std::string_view url) {
  DialScript script;
  std::function<void()> hook;
  {
    // The hook is copied out and run without the lock, because it may call back into this object,
    // whose mutex is not recursive.
    std::lock_guard lock(mu_);
    hook = onDial_;
  }
  if (hook) hook();
  {
    std::lock_guard lock(mu_);
    // Tested after the hook, so a Shutdown made by the hook counts; a dial turned away here is not
    // recorded and uses up no script.
    if (shut_) return {std::nullopt, errs::New("connection shut down")};
    dials_.push_back({std::string(url), clock_->Now()});
    if (!scripts_.empty()) {
      script = std::move(scripts_.front());
      scripts_.pop_front();
    }
  }
  // Signalled before the script is played, so WaitDials also returns for a dial that goes on to
  // hang.
  cv_.notify_all();
  switch (script.kind) {
    case DialScript::Kind::Accept: {
      {
        std::lock_guard lock(mu_);
        // The lock was free since the first test; without this second one a Shutdown in that gap
        // would be undone by open_ = true.
        if (shut_) return {std::nullopt, errs::New("connection shut down")};
        ++connections_;
        open_ = true;
        // A deadline of the previous connection must not time out the new one; the read limit,
        // handlers and unread input carry over.
        readDeadline_ = {};
      }
      HandshakeResponse r;
      r.status = 101;
      r.headers = std::move(script.headers);
      return {std::move(r), nullptr};
    }
    case DialScript::Kind::Refuse: {
      HandshakeResponse r;
      r.status = script.status;
      r.headers = std::move(script.headers);
      r.body = script.body.substr(0, std::min(script.body.size(), kRefusalBodyLimit));
      return {std::move(r), errs::New("websocket: bad handshake")};
    }
    case DialScript::Kind::Fail:
      return {std::nullopt, errs::New(script.error)};
    case DialScript::Kind::Hang: {
      // The wait has its own mutex and condition variable, shared with the callback so that they
      // live as long as either side uses them. mu_ is not held, and only the context ends this
      // wait, not Shutdown.
      auto woken = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
      // Taking and dropping the mutex before notifying closes the gap between the waiter's test of
      // Done and its sleep; a signal in that gap would be lost.
      auto done = ctx->OnDone([woken] {
        { std::lock_guard g(woken->first); }
        woken->second.notify_all();
      });
      std::unique_lock lock(woken->first);
      woken->second.wait(lock, [&] { return ctx->Done(); });
      return {std::nullopt, ctx->Err()};
    }
  }
  return {std::nullopt, errs::New("unreachable")};
}

bool FakeLongConn::IsNil() const {
  std::lock_guard lock(mu_);
  return connections_ == 0;
}

std::string FakeLongConn::LocalAddr() const {
  std::lock_guard lock(mu_);
  return "127.0.0.1:" + std::to_string(40000 + connections_);
}

void FakeLongConn::DisarmDeadlineLocked() {
  if (deadlineTimer_) deadlineTimer_->Stop();
  deadlineTimer_ = nullptr;
  armedFor_ = {};
}

void FakeLongConn::ArmDeadlineLocked() {
  // A zero time point means no deadline. The second test keeps a loop that woke for another reason
  // from adding a second timer for the same deadline.
  if (readDeadline_ == timer::TimePoint{} || armedFor_ == readDeadline_) return;
  if (deadlineTimer_) deadlineTimer_->Stop();
  armedFor_ = readDeadline_;
  // The callback only wakes the reader, which then compares the clock itself. Its empty lock waits
  // until a reader about to sleep has released the mutex in wait, so the wake-up is not missed.
  deadlineTimer_ = clock_->AfterFunc(readDeadline_ - clock_->Now(), [this] {
    { std::lock_guard g(mu_); }
    cv_.notify_all();
  });
}

// Each turn looks at closure first, then queued input, then the deadline. Closure hides input
// still queued, and queued input wins over an expired deadline: with a deadline at 10 s and the
// clock at 12 s, a waiting frame is still delivered.
ReadResult FakeLongConn::ReadMessage() {
  std::unique_lock lock(mu_);
  // A returning read leaves no deadline timer behind, so tests can count the timers of the waits.
  struct Disarm {
    FakeLongConn* self;
    std::unique_lock<std::mutex>& lock;
    ~Disarm() {
      // A control handler that throws does so with the mutex released, and the disarm needs it
      // held. disarm is declared after lock, so it is destroyed first and lock is still usable
      // here.
      if (!lock.owns_lock()) lock.lock();
      self->DisarmDeadlineLocked();
    }
  } disarm{this, lock};
  bool counted = false;
  for (;;) {
    if (!open_) return {0, {}, errs::New("use of closed network connection")};
    if (!inbound_.empty()) {
      Inbound next = std::move(inbound_.front());
      inbound_.pop_front();
      if (next.kind == Inbound::Kind::Frame) {
        // A limit of 0 or less means none, and a frame of exactly the limit passes: with 4, four
        // bytes are read and five fail. The oversized frame has already left the queue.
        if (readLimit_ > 0 && static_cast<int64_t>(next.data.size()) > readLimit_) {
          return {0, {}, errs::New("websocket: read limit exceeded")};
        }
        return {next.frameKind, std::move(next.data), nullptr};
      }
      if (next.kind == Inbound::Kind::Error) return {0, {}, errs::New(next.data)};
      if (next.kind == Inbound::Kind::Throw) throw std::bad_alloc();
      ControlHandler handler = next.kind == Inbound::Kind::Ping ? ping_ : pong_;
      // The pong is recorded before the handler runs, so the reply is there even if the handler
      // fails.
      if (next.kind == Inbound::Kind::Ping) writes_.push_back({PongMessage, next.data, clock_->Now(), writeDeadline_});
      // The handler may set a new read deadline, which takes the same mutex. The state can change
      // while it is free, so the loop starts over afterwards.
      lock.unlock();
      cv_.notify_all();
      errs::Error err = handler ? handler(next.data) : nullptr;
      lock.lock();
      if (err) return {0, {}, err};
      counted = false;  // waiting again after a control frame counts as a new wait
      continue;
    }
    if (readDeadline_ != timer::TimePoint{} && clock_->Now() >= readDeadline_) {
      return {0, {}, errs::New("i/o timeout")};
    }
    ArmDeadlineLocked();
    // One wait counts once, however often it is woken. The mutex stays held until wait releases
    // it, so a test that sees the new count finds the deadline timer, if one is needed, already
    // armed.
    if (!counted) {
      counted = true;
      ++blockedReads_;
      cv_.notify_all();
    }
    cv_.wait(lock);
  }
}

void FakeLongConn::SetPingHandler(ControlHandler handler) {
  std::lock_guard lock(mu_);
  ping_ = std::move(handler);
}

void FakeLongConn::SetPongHandler(ControlHandler handler) {
  std::lock_guard lock(mu_);
  pong_ = std::move(handler);
}

errs::Error FakeLongConn::SetReadDeadline(timer::Duration d) {
  {
    std::lock_guard lock(mu_);
    readDeadline_ = clock_->Now() + d;
  }
  // Wakes a blocked read so that it replaces its timer with one for the new deadline.
  cv_.notify_all();
  return nullptr;
}

void FakeLongConn::SetReadLimit(int64_t bytes) {
  std::lock_guard lock(mu_);
  readLimit_ = bytes;
}

errs::Error FakeLongConn::SetWriteDeadline(timer::Duration d) {
  std::lock_guard lock(mu_);
  writeDeadline_ = clock_->Now() + d;
  return nullptr;
}

errs::Error FakeLongConn::WriteMessage(int kind, std::string_view data) {
  {
    std::lock_guard lock(mu_);
    if (!open_) return errs::New("use of closed network connection");
    writes_.push_back({kind, std::string(data), clock_->Now(), writeDeadline_});
  }
  cv_.notify_all();
  return nullptr;
}

std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// Polls, since no condition variable signals that the kernel dropped a thread. Linux keeps at most
// 15 characters of a thread name, so a longer name is never found.
bool WaitNoThreadNamed(const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto names = ThreadNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ---- RecordingConnListener -------------------------------------------------------------------------

void RecordingConnListener::OnConnectFailed(int32_t code, const std::string& message) {
  Add("OnConnectFailed " + std::to_string(code) + " " + message);
}

void RecordingConnListener::Add(std::string e) {
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

std::vector<std::string> RecordingConnListener::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> RecordingConnListener::Take() {
  std::lock_guard lock(mu_);
  // Reading and clearing under one lock loses no event in between. WaitEvents then counts only
  // what came after the last Take.
  return std::exchange(events_, {});
}

bool RecordingConnListener::WaitEvents(size_t n) const {
  std::unique_lock lock(mu_);
  return WaitGuarded(cv_, lock, [&] { return events_.size() >= n; });
}

// ---- RecordingApiErr -------------------------------------------------------------------------------

void RecordingApiErr::OnError(const ccontext::ContextPtr&, const errs::Error& err) {
  auto coded = errs::AsCodeError(err);
  {
    std::lock_guard lock(mu_);
    codes_.push_back(coded ? std::to_string(coded->Code()) + " " + coded->Msg() : "uncoded " + errs::Text(err));
  }
  cv_.notify_all();
}

std::vector<std::string> RecordingApiErr::Codes() const {
  std::lock_guard lock(mu_);
  return codes_;
}

bool RecordingApiErr::WaitCodes(size_t n) const {
  std::unique_lock lock(mu_);
  return WaitGuarded(cv_, lock, [&] { return codes_.size() >= n; });
}

// ---- LogWatch --------------------------------------------------------------------------------------

std::shared_ptr<LogWatch> LogWatch::Install() {
  std::shared_ptr<LogWatch> w(new LogWatch());
  vylog::Init(vylog::Level::Trace, "test", nullptr, {w});
  return w;
}

LogWatch::~LogWatch() = default;

errs::Error LogWatch::Fire(const vylog::Entry& entry, std::string_view line) {
  {
    std::lock_guard lock(mu_);
    lines_.emplace_back(entry.Message, std::string(line));
    entries_.push_back(entry);
  }
  cv_.notify_all();
  return nullptr;
}

std::vector<std::string> LogWatch::Lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [msg, line] : lines_) out.push_back(line);
  return out;
}

std::vector<std::string> LogWatch::WithMessage(std::string_view msg) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [m, line] : lines_) {
    if (m == msg) out.push_back(line);
  }
  return out;
}

size_t LogWatch::Count(std::string_view msg) const { return WithMessage(msg).size(); }

// Counts from the installation on, not from the call, so waiting for one more line takes the
// earlier count plus one. Count cannot be used here, as it would lock the mutex a second time.
bool LogWatch::WaitFor(std::string_view msg, size_t n) const {
  std::unique_lock lock(mu_);
  return WaitGuarded(cv_, lock, [&] {
    size_t c = 0;
    for (const auto& [m, line] : lines_) c += m == msg;
    return c >= n;
  });
}

nlohmann::json LogWatch::Field(std::string_view msg, std::string_view key, size_t n) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_) {
    if (e.Message != msg) continue;
    // n counts down over the matches: with n = 1 the first match is skipped and the second one is
    // used.
    if (n-- > 0) continue;
    auto it = e.fields.find(key);
    return it == e.fields.end() ? nlohmann::json() : it->second;
  }
  return nullptr;
}

bool LogWatch::AnyLineContains(std::string_view text) const {
  std::lock_guard lock(mu_);
  for (const auto& [m, line] : lines_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace pc::interaction::testing
