// Bursts of short tasks on the cached executor (as a push's messages each start one), beside the
// floor: one plain worker thread draining a queue, woken only when it sleeps. Each run is one burst
// of N tasks followed by a wait for the last. "wakes" counts the threads woken or started per task
// (the floor: one wake per burst at most), "switches" the process's voluntary context switches per
// task (a thread that was woken blocks again once it finds no more work) and "started" the threads
// the executor started per burst.
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "common/floor_report.h"
#include "pkg/executor/executor.h"

namespace {

int64_t VoluntarySwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
}

// About a microsecond of work, as a short task does.
uint64_t ShortWork(uint64_t seed) {
  uint64_t h = seed;
  for (int i = 0; i < 200; ++i) h = h * 6364136223846793005ULL + 1442695040888963407ULL;
  return h;
}

// Counts a burst's tasks down and wakes the submitter after the last.
struct Burst {
  std::mutex mu;
  std::condition_variable done;
  std::atomic<int> left{0};
  std::atomic<uint64_t> sink{0};

  void Start(int n) { left.store(n); }
  void TaskDone(uint64_t v) {
    sink.fetch_add(v, std::memory_order_relaxed);
    if (left.fetch_sub(1) == 1) {
      std::lock_guard lock(mu);
      done.notify_one();
    }
  }
  void Wait() {
    std::unique_lock lock(mu);
    done.wait(lock, [&] { return left.load() == 0; });
  }
};

template <class Submit>
void RunBursts(benchmark::State& state, Submit submit, const std::function<uint64_t()>& started,
               const std::function<uint64_t()>& wakes) {
  const int n = static_cast<int>(state.range(0));
  Burst burst;
  const int64_t switches0 = VoluntarySwitches();
  const uint64_t started0 = started();
  const uint64_t wakes0 = wakes();
  for (auto _ : state) {
    burst.Start(n);
    for (int i = 0; i < n; ++i) submit([&burst, i] { burst.TaskDone(ShortWork(static_cast<uint64_t>(i))); });
    burst.Wait();
  }
  const double tasks = static_cast<double>(state.iterations()) * n;
  state.counters["wakes"] = static_cast<double>(wakes() - wakes0 + started() - started0) / tasks;
  state.counters["switches"] = static_cast<double>(VoluntarySwitches() - switches0) / tasks;
  state.counters["started"] = static_cast<double>(started() - started0) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(tasks));
}

void BM_ExecutorBurst(benchmark::State& state) {
  pc::executor::Executor e;
  RunBursts(
      state, [&](std::function<void()> task) { (void)e.Go(std::move(task)); }, [&] { return e.stats().started; },
      [&] { return e.stats().wakes; });
}
BENCHMARK(BM_ExecutorBurst)->Arg(1)->Arg(8)->Arg(50)->UseRealTime();

// One thread and a queue; the submitter signals only a sleeping worker.
class PlainWorker {
 public:
  PlainWorker() : thread_([this] { Run(); }) {}
  ~PlainWorker() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void Submit(std::function<void()> task) {
    bool wake;
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
      wake = sleeping_;
      sleeping_ = false;
      wakes_ += wake;
    }
    if (wake) cv_.notify_one();
  }
  uint64_t wakes() {
    std::lock_guard lock(mu_);
    return wakes_;
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      while (!tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
      }
      if (stop_) return;
      sleeping_ = true;
      cv_.wait(lock, [&] { return !tasks_.empty() || stop_; });
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool sleeping_ = false;
  bool stop_ = false;
  uint64_t wakes_ = 0;
  std::thread thread_;
};

void BM_ExecutorBurstFloor(benchmark::State& state) {
  PlainWorker w;
  RunBursts(
      state, [&](std::function<void()> task) { w.Submit(std::move(task)); }, [] { return uint64_t{1}; },
      [&] { return w.wakes(); });
}
BENCHMARK(BM_ExecutorBurstFloor)->Arg(1)->Arg(8)->Arg(50)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return pc_bench::RunWithFloors(argc, argv,
                                 {{"burst of 1", "BM_ExecutorBurst/1/real_time", "BM_ExecutorBurstFloor/1/real_time"},
                                  {"burst of 8", "BM_ExecutorBurst/8/real_time", "BM_ExecutorBurstFloor/8/real_time"},
                                  {"burst of 50", "BM_ExecutorBurst/50/real_time", "BM_ExecutorBurstFloor/50/real_time"}});
}
