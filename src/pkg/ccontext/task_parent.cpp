/*
 * Keeps one parent context per thread in a thread-local slot; a binding swaps its own in and puts
 * the earlier one back, so bindings nest.
 */
#include "pkg/ccontext/task_parent.h"

#include <utility>

namespace pc::ccontext {
namespace {

ContextPtr& boundParent() {
  thread_local ContextPtr parent;
  return parent;
}

}  // namespace

ContextPtr TaskParentContext() { return boundParent(); }

TaskParentBinding::TaskParentBinding(ContextPtr parent) : previous_(std::move(boundParent())) {
  boundParent() = std::move(parent);
}

TaskParentBinding::~TaskParentBinding() { boundParent() = std::move(previous_); }

}  // namespace pc::ccontext
