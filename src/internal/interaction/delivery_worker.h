// One thread that runs hand-overs one at a time, in the order they were queued. Timer callbacks
// queue without ever waiting (they share one task with every timer of the process); the reading
// side first waits for room, so a slow consumer still holds up the reading of further frames.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace pc::interaction {

class DeliveryWorker {
 public:
  using Task = std::move_only_function<void()>;

  // `capacity`: queued tasks beyond which WaitForRoom blocks (at least 1).
  explicit DeliveryWorker(size_t capacity);
  // Closes: what is queued still runs.
  ~DeliveryWorker();
  DeliveryWorker(const DeliveryWorker&) = delete;
  DeliveryWorker& operator=(const DeliveryWorker&) = delete;

  // Blocks while `capacity` or more tasks wait; returns at once once closed, and on the worker's
  // own thread (a task cannot wait for itself).
  void WaitForRoom();
  // Queues without waiting; false (and the task dropped) once closed.
  bool Post(Task task);
  // Runs what is queued, then ends the thread; returns when that is done. Called from a task, it
  // returns at once and the rest runs after that task.
  void Close();
  // Blocks until every task queued so far has run; false when that took longer than `guard`.
  bool WaitIdle(std::chrono::milliseconds guard) const;

 private:
  struct State;
  static void Run(const std::shared_ptr<State>& s);

  // Shared with the thread, which may outlive this object when a task destroys it.
  std::shared_ptr<State> s_;
  std::thread thread_;
};

}  // namespace pc::interaction
