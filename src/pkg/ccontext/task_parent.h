// The context a task's work descends from, for code that builds its own contexts without being
// handed one (host-call helpers on a notice task). A task of a sign-in binds the sign-in's context
// here, so every request made on it ends when the sign-out cancels that context. A binding belongs
// to the thread that made it and is restored when its scope ends.
#pragma once

#include "pkg/ccontext/context.h"

namespace pc::ccontext {

// The running task's bound parent; none when nothing is bound.
ContextPtr TaskParentContext();

class TaskParentBinding {
 public:
  explicit TaskParentBinding(ContextPtr parent);
  ~TaskParentBinding();
  TaskParentBinding(const TaskParentBinding&) = delete;
  TaskParentBinding& operator=(const TaskParentBinding&) = delete;

 private:
  ContextPtr previous_;
};

}  // namespace pc::ccontext
