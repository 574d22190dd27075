#include "pkg/screenshot/bounded_task.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "pkg/executor/executor.h"
#include "pkg/screenshot/errors.h"

namespace pc::screenshot {
namespace {

// Shared by the caller and the task, so whichever ends last frees it.
struct Slot {
  std::mutex mu;
  std::condition_variable done;
  std::optional<std::expected<BgraFrame, errs::Error>> result;
};

}  // namespace

std::expected<BgraFrame, errs::Error> RunWithin(FrameWork work, std::chrono::milliseconds limit) {
  auto slot = std::make_shared<Slot>();
  auto err = executor::Go([slot, work = std::move(work)] {
    std::expected<BgraFrame, errs::Error> result = std::unexpected(ErrEmptyImage());
    try {
      result = work();
    } catch (...) {
      // A failure of the platform call is an empty capture, never the end of the worker.
    }
    std::lock_guard lock(slot->mu);
    slot->result = std::move(result);
    slot->done.notify_all();
  });
  if (err) return std::unexpected(ErrEmptyImage());
  std::unique_lock lock(slot->mu);
  if (!slot->done.wait_for(lock, limit, [&] { return slot->result.has_value(); })) {
    return std::unexpected(ErrEmptyImage());
  }
  return std::move(*slot->result);
}

}  // namespace pc::screenshot
