// The space bound to the running task, for code that receives no context (listener callbacks
// toward the host). A binding belongs to the task that made it; tasks it starts do not inherit it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc::ccontext {

// Identity of the running thread: unique for the life of the process, never reused. Tasks that
// share an executor thread one after the other share it; a binding is removed when its task ends.
uint64_t CurrentTaskId();

// Binds the trimmed space to the running task, replacing an earlier binding; blank is ignored.
void BindNotifySpace(std::string_view spaceId);
// Removes the running task's binding, if any.
void UnbindNotifySpace();
// The running task's bound space, or empty.
std::string NotifySpaceOfG();

// Binds a space for the guard's scope and restores what the task had bound before on every way
// out, so nested binders and early returns never leave a binding behind.
class NotifySpaceBinding {
 public:
  explicit NotifySpaceBinding(std::string_view spaceId);
  ~NotifySpaceBinding();
  NotifySpaceBinding(const NotifySpaceBinding&) = delete;
  NotifySpaceBinding& operator=(const NotifySpaceBinding&) = delete;

 private:
  bool bound_ = false;
  std::optional<std::string> previous_;
};

}  // namespace pc::ccontext
