/*
 * Carries a host call from its entry to its single answer. goChangeCall runs the guard on the
 * calling thread and hands the rest to a task; that task builds a ChangeCall, whose copied ids and
 * callback serve the platform request and the answer. The free functions below turn a platform
 * reply into an object, take the session id from it, and strip keys before it goes to the host.
 */
#include "export/api_impl/account/changes/change_call.h"

#include <utility>

#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "pkg/ccontext/ccontext.h"

namespace pc::api_impl::account_changes {

ChangeCall::ChangeCall(core::CorePtr core, std::string traceId, std::string tId, api_intf::RltCallbackPtr cb)
    : core_(std::move(core)), traceId_(std::move(traceId)), tId_(std::move(tId)), cb_(std::move(cb)) {}

TaskOwner ChangeCall::owner() const {
  const core::CoreInstance* inst = core::InstOf(core_.get());
  // Without an instance the owner is empty, not an error; the slot operations decide what that
  // means.
  if (!inst) return {};
  return {inst->selectNodeId(), text::Trimmed(inst->loginUserID())};
}

ChangeData ChangeCall::post(std::string_view path, const nlohmann::json& body) const {
  auto host = core_platform_host::hostOfCore(core_.get());
  const auto ctx = guard::instCtx(core::InstOf(core_.get()), traceId_);
  return platform_session::doPlatformAuthWithRefresh(ctx, host.get(), ccontext::OperationID(ctx.get()), "POST", path,
                                                     body);
}

void goChangeCall(core::Core& c, std::string_view name, const std::string& tId, const api_intf::RltCallbackPtr& cb,
                  std::function<void(const core::CorePtr&)> work) {
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  // The work may run after this function returns, so it captures an owning pointer instead of the
  // reference `c`.
  signin::goSignInTask(name, tId, cb, [core = signin::ownedCore(c), work = std::move(work)] { work(core); });
}

core::AccountChangeCalls::Body notImplementedCall(std::string_view name) {
  return [name = std::string(name)](core::Core& c, const std::string& /*params*/, const std::string& tId,
                                    api_intf::RltCallbackPtr cb) {
    if (!guard::guardCallback(&c, name, tId, cb)) return;
    signin::answerError(tId, cb, errcode::New(errcode::kNotImplemented));
  };
}

std::expected<nlohmann::json, errs::Error> changeAnswerObject(std::string_view data) {
  auto object = platform_json::parseJSONObject(data);
  if (!object) return std::unexpected(errcode::New(errcode::kCoreUnknown));
  return object;
}

std::string extractSessionIdFromMap(const nlohmann::json& object) {
  if (!object.is_object()) return "";
  auto it = object.find("sessionId");
  // {"sessionId":" ab "} gives "ab"; a number under that key gives "".
  return it != object.end() && it->is_string() ? text::Trimmed(it->get_ref<const std::string&>()) : std::string();
}

std::string marshalWithout(const nlohmann::json& object, std::initializer_list<std::string_view> dropped) {
  if (!object.is_object()) return "{}";
  nlohmann::json copy = object;
  for (std::string_view key : dropped) copy.erase(std::string(key));
  // Only top-level keys were erased. The replace handler substitutes invalid UTF-8, where the
  // default one would throw.
  return copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pc::api_impl::account_changes
