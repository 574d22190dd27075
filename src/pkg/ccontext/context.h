// Task contexts: an immutable chain of key/value pairs that also carries cancellation, a recorded
// cancellation cause and an optional deadline. All engine work runs under one.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/timer/clock.h"
#include "tools/errs/errs.h"

namespace pc::ccontext {

class Context;
using ContextPtr = std::shared_ptr<const Context>;
using CancelFunc = std::function<void()>;
using CancelCauseFunc = std::function<void(const errs::Error& cause)>;

// A context key: either a private tag (the address of an object only its owner can name) or a
// plain text shared by convention.
class Key {
 public:
  static Key Tag(const void* tag) { return Key(tag, {}); }
  static Key Text(std::string_view text) { return Key(nullptr, std::string(text)); }
  bool operator==(const Key& o) const { return tag_ == o.tag_ && (tag_ || text_ == o.text_); }

 private:
  Key(const void* tag, std::string text) : tag_(tag), text_(std::move(text)) {}
  const void* tag_;
  std::string text_;
};

namespace detail {
struct CancelNode;
std::pair<ContextPtr, std::shared_ptr<CancelNode>> NewCancellable(const ContextPtr& parent);
}  // namespace detail

class Context {
 public:
  // The empty root: no values, never cancelled.
  static ContextPtr Background();

  // The value under `key` in this context or its ancestors (the innermost wins); empty when none.
  const std::any* Value(const Key& key) const;
  template <class T>
  const T* ValueAs(const Key& key) const {
    const std::any* v = Value(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  // None while running; Canceled() or DeadlineExceeded() once done.
  errs::Error Err() const;
  // The cause given to the cancellation; Err() when none was given; none while running.
  errs::Error Cause() const;
  bool Done() const { return Err() != nullptr; }
  std::optional<timer::TimePoint> Deadline() const;

  // Runs `fn` once when the context is done (at once, on this task, when it already is). The
  // returned handle removes the callback when destroyed. Callbacks must be short.
  class DoneCallback {
   public:
    DoneCallback() = default;
    DoneCallback(std::shared_ptr<detail::CancelNode> node, uint64_t id) : node_(std::move(node)), id_(id) {}
    DoneCallback(DoneCallback&& o) noexcept : node_(std::move(o.node_)), id_(o.id_) {}
    DoneCallback& operator=(DoneCallback&& o) noexcept;
    ~DoneCallback();

   private:
    std::shared_ptr<detail::CancelNode> node_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] DoneCallback OnDone(std::function<void()> fn) const;

  // Blocks until the context is done or `d` has passed on `clock`; Err() or none.
  errs::Error Sleep(timer::Duration d, const std::shared_ptr<timer::Clock>& clock = timer::DefaultClock()) const;

  // Construction goes through the With* functions below.
  Context(ContextPtr parent, std::optional<Key> key, std::any value, std::shared_ptr<detail::CancelNode> node);
  ~Context();

 private:
  friend ContextPtr WithValue(const ContextPtr& parent, Key key, std::any value);
  friend std::pair<ContextPtr, std::shared_ptr<detail::CancelNode>> detail::NewCancellable(const ContextPtr&);

  ContextPtr parent_;
  std::optional<Key> key_;
  std::any value_;
  std::shared_ptr<detail::CancelNode> node_;  // the nearest cancellable ancestor's state (or own)
};

// A child carrying `value` under `key` (a missing parent counts as Background()).
ContextPtr WithValue(const ContextPtr& parent, Key key, std::any value);

// A child that is cancelled by the returned function or when the parent is done.
std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
// As WithCancel; the function records its argument as the cause (none records Canceled()).
std::pair<ContextPtr, CancelCauseFunc> WithCancelCause(const ContextPtr& parent);
// A child that is also done with DeadlineExceeded() at `deadline` on `clock`.
std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent, timer::TimePoint deadline,
                                               const std::shared_ptr<timer::Clock>& clock = timer::DefaultClock());
std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, timer::Duration timeout,
                                              const std::shared_ptr<timer::Clock>& clock = timer::DefaultClock());

}  // namespace pc::ccontext
