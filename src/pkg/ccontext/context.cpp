/*
 * Implements contexts as a parent-linked chain whose values never change, with cancellation kept
 * apart in shared nodes. Adding a value reuses the parent's node, while a cancellable child gets a
 * new node that is registered with the parent's. Cancelling a node records the error, then runs
 * its callbacks, which is how children are cancelled in turn. A child holds its parent strongly
 * and is held weakly by the registration, so the two do not keep each other alive.
 */
#include "pkg/ccontext/context.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace pc::ccontext {
namespace detail {

// Cancellation state of one cancellable context; value contexts share their ancestor's.
struct CancelNode {
  std::mutex mu;
  errs::Error err;
  errs::Error cause;
  std::map<uint64_t, std::function<void()>> callbacks;
  // Starts at 1 because 0 means that nothing is registered.
  uint64_t nextId = 1;
  std::shared_ptr<CancelNode> parent;
  uint64_t parentReg = 0;
  std::optional<timer::TimePoint> deadline;
  std::shared_ptr<timer::Timer> timer;

  // Drops the registration, so a long-lived parent does not collect callbacks of children that are
  // gone.
  ~CancelNode() {
    if (parent && parentReg) parent->Remove(parentReg);
    if (timer) timer->Stop();
  }

  // Registers `fn`; when already done, runs it at once and returns 0.
  uint64_t Add(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      if (!err) {
        uint64_t id = nextId++;
        callbacks.emplace(id, std::move(fn));
        return id;
      }
    }
    fn();
    return 0;
  }

  void Remove(uint64_t id) {
    std::lock_guard lock(mu);
    callbacks.erase(id);
  }

  // The first call wins; later ones change nothing. The outcome is settled under the lock, but the
  // timer and the callbacks are handled after its release, because a callback may lock this node
  // again: a child's reads State. With no cause given, the error serves as the cause.
  void Cancel(const errs::Error& e, const errs::Error& c) {
    std::map<uint64_t, std::function<void()>> fire;
    std::shared_ptr<timer::Timer> t;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = e;
      cause = c ? c : e;
      fire.swap(callbacks);
      t = std::move(timer);
    }
    if (t) t->Stop();
    for (auto& [id, fn] : fire) {
      (void)id;
      fn();
    }
    if (parent && parentReg) {
      // When the parent itself fired, its map is already empty and this removes nothing.
      parent->Remove(parentReg);
      parentReg = 0;
    }
  }

  std::pair<errs::Error, errs::Error> State() {
    std::lock_guard lock(mu);
    return {err, cause};
  }
};

}  // namespace detail

using detail::CancelNode;

Context::Context(ContextPtr parent, std::optional<Key> key, std::any value, std::shared_ptr<CancelNode> node)
    : parent_(std::move(parent)), key_(std::move(key)), value_(std::move(value)), node_(std::move(node)) {}

Context::~Context() = default;

ContextPtr Context::Background() {
  // Never destroyed: tasks still derive contexts from it while the process exits.
  static const auto* root = new ContextPtr(std::make_shared<const Context>(nullptr, std::nullopt, std::any(), nullptr));
  return *root;
}

const std::any* Context::Value(const Key& key) const {
  // Goes from the innermost context outwards, passing over those without a key, such as
  // cancellable ones. The pointer leads into the context that holds the value, so it is valid only
  // while that context lives.
  for (const Context* c = this; c; c = c->parent_.get()) {
    if (c->key_ && *c->key_ == key) return &c->value_;
  }
  return nullptr;
}

errs::Error Context::Err() const { return node_ ? node_->State().first : nullptr; }

errs::Error Context::Cause() const { return node_ ? node_->State().second : nullptr; }

std::optional<timer::TimePoint> Context::Deadline() const {
  if (!node_) return std::nullopt;
  std::lock_guard lock(node_->mu);
  return node_->deadline;
}

Context::DoneCallback& Context::DoneCallback::operator=(DoneCallback&& o) noexcept {
  if (this != &o) {
    if (node_ && id_) node_->Remove(id_);
    node_ = std::move(o.node_);
    // The source keeps its id, but its emptied node makes its destructor do nothing.
    id_ = o.id_;
  }
  return *this;
}

Context::DoneCallback::~DoneCallback() {
  if (node_ && id_) node_->Remove(id_);
}

Context::DoneCallback Context::OnDone(std::function<void()> fn) const {
  if (!node_) return {};
  uint64_t id = node_->Add(std::move(fn));
  // An id of 0 means the callback has already run, so the handle has nothing to remove.
  return DoneCallback(id ? node_ : nullptr, id);
}

errs::Error Context::Sleep(timer::Duration d, const std::shared_ptr<timer::Clock>& clock) const {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    void Wake() {
      {
        std::lock_guard lock(mu);
        woken = true;
      }
      cv.notify_all();
    }
  };
  // Shared with both callbacks, since either may still run after this function has returned.
  auto w = std::make_shared<Waiter>();
  auto done = OnDone([w] { w->Wake(); });
  auto t = clock->AfterFunc(d, [w] { w->Wake(); });
  {
    std::unique_lock lock(w->mu);
    w->cv.wait(lock, [&] { return w->woken; });
  }
  t->Stop();
  return Err();
}

ContextPtr WithValue(const ContextPtr& parent, Key key, std::any value) {
  const ContextPtr& p = parent ? parent : Context::Background();
  return std::make_shared<const Context>(p, std::move(key), std::move(value), p->node_);
}

namespace detail {

std::pair<ContextPtr, std::shared_ptr<CancelNode>> NewCancellable(const ContextPtr& parent) {
  const ContextPtr& p = parent ? parent : Context::Background();
  auto node = std::make_shared<CancelNode>();
  auto ctx = std::make_shared<const Context>(p, std::nullopt, std::any(), node);
  if (auto parentNode = p->node_) {
    {
      std::lock_guard lock(parentNode->mu);
      // Copied so that the child reports it; the parent's cancellation still ends the child at
      // that time.
      node->deadline = parentNode->deadline;
    }
    node->parent = parentNode;
    std::weak_ptr<CancelNode> weak = node;
    CancelNode* raw = parentNode.get();
    // The parent outlives the registration: the child holds it, and it fires before it dies.
    node->parentReg = parentNode->Add([weak, raw] {
      auto [err, cause] = raw->State();
      if (auto child = weak.lock()) child->Cancel(err, cause);
    });
  }
  return {ctx, node};
}

}  // namespace detail

using detail::NewCancellable;

std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent) {
  auto [ctx, node] = NewCancellable(parent);
  return {ctx, [node] { node->Cancel(errs::Canceled(), nullptr); }};
}

std::pair<ContextPtr, CancelCauseFunc> WithCancelCause(const ContextPtr& parent) {
  auto [ctx, node] = NewCancellable(parent);
  return {ctx, [node](const errs::Error& cause) { node->Cancel(errs::Canceled(), cause); }};
}

std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent, timer::TimePoint deadline,
                                               const std::shared_ptr<timer::Clock>& clock) {
  auto [ctx, node] = NewCancellable(parent);
  CancelFunc cancel = [node] { node->Cancel(errs::Canceled(), nullptr); };
  {
    std::lock_guard lock(node->mu);
    // With the parent due at 10 and 30 asked for, 10 stays and no timer is made.
    if (node->deadline && *node->deadline <= deadline) return {ctx, cancel};  // the parent's is sooner
    node->deadline = deadline;
  }
  auto left = deadline - clock->Now();
  if (left <= timer::Duration::zero()) {
    node->Cancel(errs::DeadlineExceeded(), nullptr);
    return {ctx, cancel};
  }
  // Weak, so that a pending timer does not keep the node alive.
  std::weak_ptr<CancelNode> weak = node;
  auto t = clock->AfterFunc(left, [weak] {
    if (auto n = weak.lock()) n->Cancel(errs::DeadlineExceeded(), nullptr);
  });
  {
    std::lock_guard lock(node->mu);
    // The node may have been cancelled before its timer was stored, for example by the parent.
    // Cancel had no timer to stop then, so it is stopped below.
    if (!node->err) {
      node->timer = t;
      t = nullptr;
    }
  }
  if (t) t->Stop();
  return {ctx, cancel};
}

std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, timer::Duration timeout,
                                              const std::shared_ptr<timer::Clock>& clock) {
  return WithDeadline(parent, clock->Now() + timeout, clock);
}

}  // namespace pc::ccontext
