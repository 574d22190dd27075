#include "omb_rix_sdk/task_group.h"

#include <pthread.h>

#include <exception>

#include "pkg/common/thread_name.h"
#include "tools/errs/errs.h"
#include "vylog/vylog.h"

namespace pc::omb_rix_sdk {
namespace {

void LogTaskPanic(std::string_view panicName, std::string_view failure) {
  std::string info = "panic: " + std::string(failure) + "\n" + errs::StackText(errs::callers(1));
  vylog::Warn(nullptr, panicName, nullptr, {"panic info", info});
}

}  // namespace

TaskGroup::~TaskGroup() {
  Close();
  Release();
}

bool TaskGroup::Go(std::string_view role, std::string_view panicName, std::function<void()> body) {
  // Ended tasks are joined as new ones start, so a long sign-in with many short tasks (one per
  // server notice) does not keep a finished thread for each.
  std::vector<std::thread> ended;
  std::lock_guard lock(s_->mu);
  if (closed_) return false;
  std::erase_if(tasks_, [&ended](Task& t) {
    if (!*t.done) return false;
    ended.push_back(std::move(t.thread));
    return true;
  });
  for (auto& t : ended) {
    if (!t.joinable()) continue;
    t.join();  // it has only its last lines left, none of which takes the lock
    ++joins_.joined;
  }
  auto done = std::make_shared<bool>(false);
  std::thread t([s = s_, tag = tag_, role = std::string(role), panic = std::string(panicName), body = std::move(body),
                 done]() mutable {
    common::NameCurrentThread(tag, role);
    try {
      body();
    } catch (const std::exception& e) {
      LogTaskPanic(panic, e.what());
    } catch (...) {
      LogTaskPanic(panic, "unknown exception");
    }
    body = nullptr;  // what the task held is released before it counts as ended
    std::lock_guard lock(s->mu);
    *done = true;
    s->ended.notify_all();
  });
  // Named from here as well, so the name is in place as soon as Go returns.
  (void)::pthread_setname_np(t.native_handle(), common::ThreadName(tag_, role).c_str());
  tasks_.push_back({std::move(t), std::move(done)});
  ++joins_.started;
  return true;
}

void TaskGroup::Close() {
  std::lock_guard lock(s_->mu);
  closed_ = true;
}

bool TaskGroup::WaitAll(std::chrono::milliseconds limit) {
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(s_->mu);
  return s_->ended.wait_for(lock, limit, [&] {
    for (const auto& t : tasks_) {
      if (!*t.done && t.thread.get_id() != self) return false;
    }
    return true;
  });
}

void TaskGroup::Release() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(s_->mu);
    tasks.swap(tasks_);
  }
  const auto self = std::this_thread::get_id();
  for (auto& t : tasks) {
    if (!t.thread.joinable()) continue;
    bool done = false;
    {
      std::lock_guard lock(s_->mu);
      done = *t.done;
    }
    // An ended task only has its last lines left; one still running (or the caller itself) goes on alone.
    if (done && t.thread.get_id() != self) {
      t.thread.join();
      std::lock_guard lock(s_->mu);
      ++joins_.joined;
    } else {
      t.thread.detach();
    }
  }
}

common::JoinCount TaskGroup::Joins() const {
  std::lock_guard lock(s_->mu);
  return joins_;
}

}  // namespace pc::omb_rix_sdk
