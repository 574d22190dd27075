// The thread of a host call that does nothing but wait for the call's answer (the C entry points
// block until it is delivered). An operation that would start a task for its work may run it on
// that thread instead: the task would only add a hand-over between threads.
#pragma once

namespace pc::api_intf {

namespace detail {
inline thread_local bool tCallerWaitsMarked = false;
}  // namespace detail

// Marks the calling thread for the operation called within its scope.
class CallerWaitsScope {
 public:
  CallerWaitsScope() : outer_(detail::tCallerWaitsMarked) { detail::tCallerWaitsMarked = true; }
  ~CallerWaitsScope() { detail::tCallerWaitsMarked = outer_; }
  CallerWaitsScope(const CallerWaitsScope&) = delete;
  CallerWaitsScope& operator=(const CallerWaitsScope&) = delete;

 private:
  bool outer_;
};

// True for the first ask within a scope, on its thread; false after that and elsewhere. So only the
// operation the entry point called runs in place: whatever it starts in turn keeps its own tasks.
inline bool takeCallerWaits() {
  const bool marked = detail::tCallerWaitsMarked;
  detail::tCallerWaitsMarked = false;
  return marked;
}

}  // namespace pc::api_intf
