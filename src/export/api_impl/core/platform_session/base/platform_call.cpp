/*
 * Sends calls to the platform API and reads data out of the answers. Calls made for an instance,
 * with a JSON or a text body, share one template that finds the address, stamps the request, adds
 * the identity headers, sends it and records the node version from the answer. Direct and public
 * posts are given their address and node id and need no instance. The functions that send and
 * record can be replaced; they are copied under a shared lock and run outside it. Cancellation and
 * deadline of the caller's context reach the transport through TaskCallCtx.
 */
#include "export/api_impl/core/platform_session/base/platform_call.h"

#include <mutex>
#include <shared_mutex>

#include "compat/errcode/errcode.h"
#include "compat/platform/identity.h"
#include "compat/session/node_records.h"
#include "compat/session/records.h"
#include "export/api_impl/core/platform_session/base/space_stamp.h"
#include "pkg/timer/clock.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::api_impl::platform_session {
namespace {

// Guards the three slots below: shared for copying a function out, exclusive for replacing one. It
// is not held during a network call, so a setter does not wait for one to finish.
std::shared_mutex g_seam_mu;
// Never destroyed: tasks still running while the process exits read it.
PlatformCallFn& callerSlot() {
  static auto* slot = new PlatformCallFn();
  return *slot;
}
// Never destroyed: tasks still running while the process exits read it.
PlatformTextCallFn& textCallerSlot() {
  static auto* slot = new PlatformTextCallFn();
  return *slot;
}
// Never destroyed: tasks still running while the process exits read it.
NodeVerRecorder& nodeVerSlot() {
  static auto* slot = new NodeVerRecorder();
  return *slot;
}

// Returns a copy, so a call under way keeps the sender it began with even when another is set
// meanwhile. An empty slot means transport::doJSON.
PlatformCallFn Caller() {
  std::shared_lock lk(g_seam_mu);
  if (callerSlot()) return callerSlot();
  return [](const transport::CallCtx& ctx, std::string_view method, std::string_view base, std::string_view path,
            const nlohmann::json* body, const transport::ExtraHeaders& extra) {
    return transport::doJSON(ctx, method, base, path, body, extra);
  };
}

PlatformTextCallFn TextCaller() {
  std::shared_lock lk(g_seam_mu);
  if (textCallerSlot()) return textCallerSlot();
  return [](const transport::CallCtx& ctx, std::string_view method, std::string_view base, std::string_view path,
            const std::string* body, const transport::ExtraHeaders& extra) {
    return transport::doJSONText(ctx, method, base, path, body, extra);
  };
}

transport::ExtraHeaders AuthHeaders(std::string_view tid, std::string_view atk) {
  transport::ExtraHeaders out;
  for (auto& [k, v] : platform::ClientAuthHeaders(tid, atk)) out.emplace(k, v);
  return out;
}

// One call of either body kind: the instance's address, the space stamp, the identity headers. GET,
// PUT and DELETE carry the body they have; every other method is a POST of the body or of null.
template <class Body, class Stamp, class Send>
transport::PlatformResult callOn(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                 std::string_view operationId, std::string_view accessToken, std::string_view method,
                                 std::string_view path, const std::optional<Body>& body, Stamp stamp, const Send& send,
                                 const Body& nullBody) {
  if (!host) return {std::nullopt, errcode::New(errcode::kCoreNotReady)};
  // Resolved on each call, which lets a host without addresses load them first. If the address is
  // still blank, the call ends with an argument error and nothing is sent.
  const std::string base = session::TrimSpace(hydratedEndpoints(host).PlatformAPI);
  if (base.empty()) return {std::nullopt, errcode::NewArgs()};
  // From here on the stamped path and body count, not the caller's: they are what is sent, and the
  // stamped path is what is recorded.
  auto req = stamp(host, method, path, body);
  const auto headers = AuthHeaders(operationId, accessToken);
  // " put " becomes PUT, while "patch" is not in the list below and goes out as a POST.
  const std::string verb = text::ToUpperAscii(text::TrimSpace(method));
  // Must live until send returns, because the call context it hands out depends on its stop
  // source.
  TaskCallCtx call(ctx);
  transport::PlatformResult r;
  if (verb == "GET" || verb == "PUT" || verb == "DELETE") {
    // A null pointer stands for no body at all, unlike the POST branch, which sends an explicit
    // null.
    r = send(call.get(), verb, base, req.path, req.body ? &*req.body : nullptr, headers);
  } else {
    r = send(call.get(), "POST", base, req.path, req.body ? &*req.body : &nullBody, headers);
  }
  // Depends only on the envelope, so the version is also recorded from an answer that carries an
  // error beside it.
  if (r.envelope) recordNodeVer(host->SelectNodeId(), r.envelope->NodeVer, req.path);
  return r;
}

}  // namespace

// An empty function brings back the default transport.
void SetPlatformCaller(PlatformCallFn fn) {
  std::unique_lock lk(g_seam_mu);
  callerSlot() = std::move(fn);
}

void SetPlatformTextCaller(PlatformTextCallFn fn) {
  std::unique_lock lk(g_seam_mu);
  textCallerSlot() = std::move(fn);
}

// An empty function brings back saving to the session store.
void SetNodeVerRecorder(NodeVerRecorder fn) {
  std::unique_lock lk(g_seam_mu);
  nodeVerSlot() = std::move(fn);
}

void recordNodeVer(std::string_view nodeId, std::string_view version, std::string_view path) {
  NodeVerRecorder fn;
  {
    std::shared_lock lk(g_seam_mu);
    fn = nodeVerSlot();
  }
  // Checked before either way of recording, so an installed recorder is not called with a blank
  // node id or version.
  if (session::TrimSpace(nodeId).empty() || session::TrimSpace(version).empty()) return;
  if (fn) return fn(nodeId, version, path);
  // A failed save is only logged; the answer of the call that brought the version is not affected.
  if (auto err = session::SaveServerNodeVer(nodeId, version)) {
    vylog::Warn(nullptr, "recordNodeVer save failed", err, {"nodeId", std::string(nodeId)});
  }
}

// Without a context the call has no deadline and nothing here requests a stop.
TaskCallCtx::TaskCallCtx(const ccontext::ContextPtr& ctx) {
  // A raw pointer: the caller's context has to outlive this object.
  call_.log = ctx.get();
  call_.stop = stop_.get_token();
  if (!ctx) return;
  // The callback captures `this`, so the object must stay where it was built while the callback is
  // registered.
  on_done_ = ctx->OnDone([this] { stop_.request_stop(); });
  if (auto deadline = ctx->Deadline()) {
    // The two deadlines use different clocks, so the remaining time is carried over instead of the
    // time point: with 5 s left, the result is the steady clock's now plus 5 s. A deadline already
    // past gives a point in the past.
    auto remaining = *deadline - timer::DefaultClock()->Now();
    call_.deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(remaining);
  }
}

// Writes the decoded value out again, so spacing and number spelling can differ from the answer;
// DataText keeps them. Missing or null data gives "".
std::string DataBytes(const transport::PlatformResult& r) {
  if (!r.envelope || r.envelope->Data.is_null()) return {};
  return r.envelope->Data.dump();
}

// Cuts the data out of the answer's own text: for {"data":1.50} it returns 1.50, where DataBytes
// would give 1.5.
std::string DataText(const transport::PlatformResult& r) {
  if (!r.envelope) return {};
  jsonx::Doc doc;
  // Parse returns an error when it fails; without a readable body the decoded envelope is the
  // fallback.
  if (r.body.empty() || doc.Parse(r.body)) return DataBytes(r);
  std::string key;
  std::string_view data;  // the last "data" counts, as for the decoded envelope
  doc.root().ForEachMember([&](jsonx::Val k, jsonx::Val v) {
    if (k.StrView(key) == "data") data = v.raw();
  });
  // Null becomes "" to agree with DataBytes. The view is copied because the document it was read
  // from ends with this function.
  return data == "null" ? std::string() : std::string(data);
}

platform::EndpointConfig hydratedEndpoints(PlatformSessionHost* host) {
  if (!host) return {};
  auto ep = host->Endpoints();
  // Loads stored addresses only when all three are blank. If just IMWS is set, PlatformAPI stays
  // blank and callOn rejects the call.
  if (session::TrimSpace(ep.PlatformAPI).empty() && session::TrimSpace(ep.IMAPI).empty() &&
      session::TrimSpace(ep.IMWS).empty()) {
    host->HydrateEndpointsFromNodeKV();
    // Read again because hydration changes the host, not the copy taken above.
    ep = host->Endpoints();
  }
  return ep;
}

transport::PlatformResult callPlatformJSONOn(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                             std::string_view operationId, std::string_view accessToken,
                                             std::string_view method, std::string_view path,
                                             const std::optional<nlohmann::json>& body) {
  // A default-constructed json is null, the body of a POST that has none.
  return callOn(ctx, host, operationId, accessToken, method, path, body, &stampPlatformSpace, Caller(),
                nlohmann::json());
}

transport::PlatformResult callPlatformTextOn(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                             std::string_view operationId, std::string_view accessToken,
                                             std::string_view method, std::string_view path,
                                             const std::optional<std::string>& body) {
  // The same null as for JSON bodies, here already written as text.
  return callOn(ctx, host, operationId, accessToken, method, path, body, &stampPlatformSpaceText, TextCaller(),
                std::string("null"));
}

transport::PlatformResult postPlatformDirectOn(const ccontext::ContextPtr& ctx, std::string_view operationId,
                                               std::string_view accessToken, std::string_view nodeId,
                                               std::string_view platformAPI, std::string_view path,
                                               const nlohmann::json& body) {
  const std::string base = session::TrimSpace(platformAPI);
  if (base.empty()) return {std::nullopt, errcode::NewArgs()};
  // Stamped without a host, so no instance state enters the request; the node id for recording
  // comes from the caller.
  StampedRequest req = stampPlatformSpace(nullptr, "POST", path, body);
  TaskCallCtx call(ctx);
  // A named value, because the sender takes the body by address; it is null when stamping leaves
  // none.
  const nlohmann::json payload = req.body ? *req.body : nlohmann::json();
  auto r = Caller()(call.get(), "POST", base, req.path, &payload, AuthHeaders(operationId, accessToken));
  if (r.envelope) recordNodeVer(nodeId, r.envelope->NodeVer, req.path);
  return r;
}

std::expected<std::string, errs::Error> postPlatformPublicOn(const ccontext::ContextPtr& ctx,
                                                             std::string_view operationId, std::string_view nodeId,
                                                             std::string_view platformAPI, std::string_view path,
                                                             const nlohmann::json& body) {
  // The access token is empty, as these posts are made without a signed-in account. On success
  // with null data the result is an empty string, not an error.
  auto r = postPlatformDirectOn(ctx, operationId, "", nodeId, platformAPI, path, body);
  if (r.err) return std::unexpected(r.err);
  return DataBytes(r);
}

// The host supplies only the address and the node id; the post itself carries neither its token
// nor its space stamp.
std::expected<std::string, errs::Error> postPlatformPublicFrom(const ccontext::ContextPtr& ctx,
                                                               PlatformSessionHost* host,
                                                               std::string_view operationId, std::string_view path,
                                                               const nlohmann::json& body) {
  if (!host) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  const std::string base = session::TrimSpace(hydratedEndpoints(host).PlatformAPI);
  if (base.empty()) return std::unexpected(errcode::NewArgs());
  return postPlatformPublicOn(ctx, operationId, host->SelectNodeId(), base, path, body);
}

}  // namespace pc::api_impl::platform_session
