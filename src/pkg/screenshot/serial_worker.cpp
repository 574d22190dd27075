#include "pkg/screenshot/serial_worker.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "pkg/screenshot/errors.h"

namespace pc::screenshot {

// Shared by the worker and its thread, so a thread still busy with an abandoned request after the
// worker is gone never touches freed state.
struct SerialWorker::State {
  struct Job {
    std::function<void()> request;
    bool started = false;
    bool ended = false;
    bool threw = false;
  };

  std::mutex mu;
  std::condition_variable wake;   // the thread: a request came, or the worker is closing
  std::condition_variable ended;  // callers: a request ended
  std::deque<std::shared_ptr<Job>> waiting;
  std::string threadName;
  bool threadRunning = false;
  bool closing = false;

  static void Serve(std::shared_ptr<State> s) {
    (void)::pthread_setname_np(::pthread_self(), s->threadName.substr(0, 15).c_str());
    std::unique_lock lock(s->mu);
    for (;;) {
      s->wake.wait(lock, [&] { return s->closing || !s->waiting.empty(); });
      if (s->closing) return;
      std::shared_ptr<Job> job = std::move(s->waiting.front());
      s->waiting.pop_front();
      job->started = true;
      lock.unlock();
      bool threw = false;
      try {
        job->request();
      } catch (...) {
        threw = true;  // a failing request is its caller's error, never the end of the thread
      }
      // A result nobody waits for any more (its caller gave up) is released here, on this thread.
      job->request = nullptr;
      lock.lock();
      job->threw = threw;
      job->ended = true;
      s->ended.notify_all();
    }
  }
};

SerialWorker::SerialWorker(std::string threadName) : state_(std::make_shared<State>()) {
  state_->threadName = std::move(threadName);
}

SerialWorker::~SerialWorker() {
  std::lock_guard lock(state_->mu);
  state_->closing = true;
  state_->wake.notify_all();
}

errs::Error SerialWorker::RunBy(std::function<void()> request, timer::TimePoint deadline) {
  auto job = std::make_shared<State::Job>();
  job->request = std::move(request);
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (!s.threadRunning) {
    try {
      std::thread(&State::Serve, state_).detach();
    } catch (const std::system_error&) {
      return ErrWorkerFailed();  // the next request tries again
    }
    s.threadRunning = true;
  }
  s.waiting.push_back(job);
  s.wake.notify_one();
  if (!s.ended.wait_until(lock, deadline, [&] { return job->ended; })) {
    if (!job->started) std::erase(s.waiting, job);
    return errs::DeadlineExceeded();
  }
  if (job->threw) return ErrWorkerFailed();
  return nullptr;
}

}  // namespace pc::screenshot
