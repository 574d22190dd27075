// The one process-wide slot of an account-change flow (e-mail, password, deletion): the task id the
// host chose, the account that started it and what its calls have proven so far. Held in memory
// only, behind a lock of its own that each operation takes for its own run and never across a
// platform request or a host callback. Nothing expires it, and a sign-out leaves it in place.
//
// A task belongs to the account that started it: every operation that reads or writes the context
// also checks the caller's (node, account), so a proof given for one account can never be sent with
// another account's session. A mismatch of either the id or the owner is "task gone" (50140) and
// changes nothing.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "compat/errcode/errcode.h"
#include "tools/errs/errs.h"
#include "tools/text/text.h"

namespace pc::api_impl::account_changes {

// The instance a task call comes through: its selected node and its signed-in account.
struct TaskOwner {
  std::string nodeId;
  std::string accountId;
  bool operator==(const TaskOwner&) const = default;
};

template <class Context>
class TaskSlot {
 public:
  // Binds the trimmed id for `owner`; a blank id does nothing. Binding another id, or the bound id
  // for another owner, starts from an empty context; the bound id again for its owner keeps it.
  void bind(std::string_view taskId, const TaskOwner& owner) {
    const std::string id = text::Trimmed(taskId);
    if (id.empty()) return;
    std::lock_guard lock(mu_);
    if (id != taskId_ || !(owner == owner_)) ctx_ = Context{};
    taskId_ = id;
    owner_ = owner;
  }

  // Runs `action` on the context under the lock when the id matches and `owner` started the task;
  // else task gone. `action` only reads or writes the context and must not call back into the slot.
  errs::Error with(std::string_view taskId, const TaskOwner& owner, const std::function<errs::Error(Context&)>& action) {
    std::lock_guard lock(mu_);
    if (!holdsLocked(taskId, owner)) return errcode::New(errcode::kTaskGone);
    return action(ctx_);
  }

  // Empties the slot when it still holds this task of this owner, so a task that another Start bound
  // meanwhile stays.
  void clearIfHolds(std::string_view taskId, const TaskOwner& owner) {
    std::lock_guard lock(mu_);
    if (holdsLocked(taskId, owner)) clearLocked();
  }

  void clear() {
    std::lock_guard lock(mu_);
    clearLocked();
  }

  // The bound task id ("" when none) and a copy of its context.
  std::pair<std::string, Context> snapshot() const {
    std::lock_guard lock(mu_);
    return {taskId_, ctx_};
  }

 private:
  // A trimmed non-empty id equal to the bound one; an empty id never matches.
  bool holdsLocked(std::string_view taskId, const TaskOwner& owner) const {
    const std::string id = text::Trimmed(taskId);
    return !id.empty() && id == taskId_ && owner == owner_;
  }
  void clearLocked() {
    taskId_.clear();
    owner_ = {};
    ctx_ = Context{};
  }

  mutable std::mutex mu_;
  std::string taskId_;
  TaskOwner owner_;
  Context ctx_;
};

}  // namespace pc::api_impl::account_changes
