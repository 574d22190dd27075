/*
 * Decodes a call's parameters and weighs their trimmed task id against the trimmed tId to choose
 * the id the call is answered under, keeping no state between calls.
 */
#include "export/api_impl/auth/signin/task_trace.h"

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "pkg/ccontext/trim.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::signin {

using ccontext::TrimSpace;

TraceIdResult resolveTaskTraceId(std::string_view paramsJSON, std::string_view tId) {
  const std::string tid = TrimSpace(tId);
  std::string taskId;
  try {
    auto parsed = jsonx::ReadTree(paramsJSON);
    if (!parsed) return {tid, parsed.error()};
    const nlohmann::json& j = *parsed;
    // A JSON null passes as parameters that name no task; an array, string or number is an error.
    if (!j.is_object() && !j.is_null()) {
      return {tid, errs::New(std::string("json: cannot unmarshal ") + j.type_name() + " into taskId request")};
    }
    if (j.is_object()) {
      if (auto it = j.find("taskId"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) return {tid, errs::New("json: cannot unmarshal into field taskId of type string")};
        taskId = TrimSpace(it->get<std::string>());
      }
    }
  } catch (const std::exception& e) {
    return {tid, errs::New(e.what())};
  }
  if (taskId.empty()) return {tid, nullptr};
  // With task id "t1", a tId of "" or " t1 " yields "t1", while "t2" yields "t2" with the error.
  if (!tid.empty() && tid != taskId) return {tid, errcode::New(errcode::kTaskGone)};
  return {taskId, nullptr};
}

}  // namespace pc::api_impl::signin
