// A buffer each thread keeps from one log line to the next, so that a line costs no allocation once
// the buffer has grown. A line takes it for its own time only. A line written while the thread
// already holds it (a hook that logs), or after the thread's own objects were destroyed (workers
// and exit handlers still log while a thread or the process ends), gets a fresh one instead: the
// kept buffer is reached through plain thread-local pointers, which are never destroyed, so a late
// line finds them empty rather than a destroyed object.
#pragma once

#include <optional>

namespace pc::vylog {

// `Tag` tells apart two users of one type.
template <class T, class Tag>
class ThreadLease {
 public:
  ThreadLease() {
    if (!busy_) {
      if (T* kept = Kept()) {
        busy_ = true;
        t_ = kept;
        return;
      }
    }
    own_.emplace();
    t_ = &*own_;
  }
  ~ThreadLease() {
    if (!own_) busy_ = false;
  }
  ThreadLease(const ThreadLease&) = delete;
  ThreadLease& operator=(const ThreadLease&) = delete;

  T& operator*() const { return *t_; }
  T* operator->() const { return t_; }

 private:
  // Ends the kept buffer with the thread's other objects.
  struct Reaper {
    ~Reaper() {
      delete kept_;
      kept_ = nullptr;
      gone_ = true;
    }
  };
  static T* Kept() {
    if (gone_) return nullptr;
    if (!kept_) {
      static thread_local Reaper reaper;
      (void)reaper;
      kept_ = new T();
    }
    return kept_;
  }

  static inline thread_local T* kept_ = nullptr;
  static inline thread_local bool gone_ = false;
  static inline thread_local bool busy_ = false;
  T* t_ = nullptr;
  std::optional<T> own_;
};

}  // namespace pc::vylog
