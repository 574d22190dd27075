/*
 * Finds the space a call names in its JSON parameters and binds it to the serving task through an
 * owned object. callSpaceId chooses the space; bindCallSpace accepts that there is none, while the
 * required forms turn that into an error. The functions at the end run work under the caller's
 * bound space, on a new task or in place.
 */
#include "export/api_impl/core/guard/call_space.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/go_unless_caller_waits.h"
#include "export/api_intf/caller_waits.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/ccontext/trim.h"
#include "pkg/constant/constant.h"
#include "pkg/executor/executor.h"
#include "pkg/queue/task_failure.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::guard {
namespace {

constexpr std::string_view kMainSpace = "main";

// The params as an object, or nothing: only a text starting with "{" is looked at.
std::optional<nlohmann::json> paramObject(std::string_view params) {
  const std::string trimmed = ccontext::TrimSpace(params);
  if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
  auto j = jsonx::ParseTree<nlohmann::json>(trimmed);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

}  // namespace

int32_t convTypeFromParamJSON(std::string_view params) {
  auto obj = paramObject(params);
  if (!obj) return 0;
  auto it = obj->find("convType");
  if (it == obj->end()) return 0;
  if (it->is_number_integer()) {
    const auto v = it->get<int64_t>();
    // Without the range check a cast could turn 4294967496 (2^32 + 200) into 200 and take the call
    // for a memo; such a value gives 0 instead.
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
      return static_cast<int32_t>(v);
    }
  }
  return 0;
}

std::string spaceIdFromParamJSON(std::string_view params) {
  auto obj = paramObject(params);
  if (!obj) return {};
  auto it = obj->find("spaceId");
  if (it == obj->end() || !it->is_string()) return {};
  return ccontext::TrimSpace(it->get<std::string>());
}

std::string callSpaceId(std::string_view params) {
  // The type is tested before the space is read, so `{"convType":200,"spaceId":"s1"}` gives
  // "main".
  if (convTypeFromParamJSON(params) == constant::MemosChatType) return std::string(kMainSpace);
  return spaceIdFromParamJSON(params);
}

CallSpaceBinding::CallSpaceBinding(std::string_view spaceId) {
  // A blank id leaves `binding_` null, and what the task had bound before stays in force.
  if (!ccontext::TrimSpace(spaceId).empty()) binding_ = std::make_unique<ccontext::NotifySpaceBinding>(spaceId);
}

CallSpaceBinding bindCallSpace(std::string_view params) { return CallSpaceBinding(callSpaceId(params)); }

std::expected<std::string, errs::Error> requireCallerSpaceId(std::string_view spaceId) {
  std::string trimmed = ccontext::TrimSpace(spaceId);
  if (trimmed.empty()) return std::unexpected(errs::Error(errcode::NewArgs()));
  return trimmed;
}

std::expected<CallSpaceBinding, errs::Error> bindRequiredCallSpace(std::string_view params) {
  auto space = requireCallerSpaceId(callSpaceId(params));
  if (!space) return std::unexpected(space.error());
  return CallSpaceBinding(*space);
}

std::optional<CallSpaceBinding> enterRequiredCallSpace(std::string_view params, std::string_view tId,
                                                       const api_intf::RltCallbackPtr& cb) {
  auto bound = bindRequiredCallSpace(params);
  if (!bound) {
    // The call is answered here, so a caller that gets nothing back must just return; answering
    // again would give the host a second result.
    api_model::DealRltCallback(tId, cb, bound.error());
    return std::nullopt;
  }
  return std::move(*bound);
}

void unbindNotifySpace() { ccontext::UnbindNotifySpace(); }

namespace {

void runBoundTaskBody(const std::string& space, const std::function<void()>& fn) {
  // Made outside the try block, so the space is still bound while a failure of `fn` is logged.
  CallSpaceBinding binding(space);
  try {
    fn();
  } catch (const std::exception& e) {
    queue::LogTaskFailure("goWithBoundSpace task panic recovered: %v", e.what());
  } catch (...) {
    queue::LogTaskFailure("goWithBoundSpace task panic recovered: %v", "unknown exception");
  }
}

}  // namespace

// The space is read in the lambda's capture list, which runs on the calling task; read inside the
// body, it would be that of the new task.
void goWithBoundSpace(std::function<void()> fn) {
  if (!fn) return;
  // The binding travels with the task, not with the thread that happens to run it.
  auto err = executor::Go(
      [space = ccontext::NotifySpaceOfG(), fn = std::move(fn)]() mutable { runBoundTaskBody(space, fn); });
  // If the task could not be started, `fn` does not run and the caller learns of it only through
  // this log line.
  if (err) queue::LogTaskFailure("goWithBoundSpace task not started: %v", errs::Text(err));
}

void goWithBoundSpaceUnlessCallerWaits(std::function<void()> fn) {
  if (!fn) return;
  if (!api_intf::takeCallerWaits()) return goWithBoundSpace(std::move(fn));
  // A waiting caller gets `fn` run to its end on its own task before this returns, with the same
  // binding and failure logging as on a new one.
  runBoundTaskBody(ccontext::NotifySpaceOfG(), fn);
}

}  // namespace pc::api_impl::guard
