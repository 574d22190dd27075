/*
 * Maps method and path pairs to handlers behind a mutex. Dispatch picks the exact match, else the
 * fallback, else a 404; a scripted answer is itself a handler built from canned values.
 */
#include "tools/devnode/route_table.h"

#include <atomic>

namespace pc::devnode {

void RouteTable::Handle(std::string method, std::string path, RouteHandler handler) {
  std::lock_guard lk(mu_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void RouteTable::Script(std::string method, std::string path, ScriptedAnswer answer) {
  // The handler is copied on each dispatch, so the countdown is shared through a pointer; a plain
  // captured count would start afresh in each copy.
  auto resets_left = std::make_shared<std::atomic<int>>(answer.resets_before_answer);
  Handle(std::move(method), std::move(path), [answer = std::move(answer), resets_left](const NodeRequest&) {
    NodeResponse r;
    // With 2 resets, fetch_sub yields 2, 1, then 0: the third request is answered.
    if (resets_left->fetch_sub(1) > 0) {
      r.reset = true;
      return r;
    }
    r.status = answer.status;
    r.body = answer.body;
    r.delay = answer.delay;
    if (!answer.content_type.empty()) r.headers.emplace_back("Content-Type", answer.content_type);
    if (answer.node_ver) r.headers.emplace_back("nodeVer", *answer.node_ver);
    return r;
  });
}

void RouteTable::Remove(const std::string& method, const std::string& path) {
  std::lock_guard lk(mu_);
  routes_.erase({method, path});
}

void RouteTable::SetFallback(RouteHandler handler) {
  std::lock_guard lk(mu_);
  fallback_ = std::move(handler);
}

NodeResponse RouteTable::Dispatch(const NodeRequest& req) const {
  // Copied so it runs without the lock: a slow handler blocks no other request, and a handler may
  // change the table.
  RouteHandler h;
  {
    std::lock_guard lk(mu_);
    auto it = routes_.find({req.method, req.path});
    if (it != routes_.end()) h = it->second;
    else h = fallback_;
  }
  if (h) return h(req);
  return NodeResponse::Json(404, R"({"code":404,"message":"no route"})");
}

}  // namespace pc::devnode
