/*
 * Turns the two start conditions of a call, an instance present and its session active, into
 * errors, and an error into the answer form the operation needs. The require functions decide, the
 * callback guards send a refusal through the callback, and the sync guards hand it back as text.
 * Nothing is kept between calls, so a guard reports the state at the moment it runs.
 */
#include "export/api_impl/core/guard/guards.h"

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"

namespace pc::api_impl::guard {
namespace {

void answerRefusal(const api_intf::RltCallbackPtr& cb, const errs::Error& err) {
  // Without a callback the refusal goes unreported, but the guard still returns false and the
  // operation must stop.
  if (!cb) return;
  auto answer = errcode::CallbackError(err);
  cb->OnError(answer.code, answer.str_code, answer.msg, std::string());
}

SyncGuard syncAnswer(const errs::Error& err) {
  if (!err) return {std::string(), true};
  return {marshalGuardError(err), false};
}

}  // namespace

errs::Error requireCoreReady(const core::Core* c, std::string_view) {
  if (core::InstOf(c) == nullptr) return errcode::New(errcode::kCoreNotReady);
  return nullptr;
}

// The instance is tested first because the session question is put to it.
errs::Error requireLoggedIn(const core::Core* c, std::string_view tId) {
  const core::CoreInstance* inst = core::InstOf(c);
  if (inst == nullptr) return errcode::New(errcode::kCoreNotReady);
  if (!inst->isSessionActive(tId)) return errcode::New(errcode::kNotLoggedIn);
  return nullptr;
}

bool guardCallback(const core::Core* c, std::string_view, std::string_view tId, const api_intf::RltCallbackPtr& cb) {
  if (auto err = requireLoggedIn(c, tId)) {
    answerRefusal(cb, err);
    return false;
  }
  return true;
}

bool guardCallbackInitOnly(const core::Core* c, std::string_view, std::string_view tId,
                           const api_intf::RltCallbackPtr& cb) {
  if (auto err = requireCoreReady(c, tId)) {
    answerRefusal(cb, err);
    return false;
  }
  return true;
}

SyncGuard guardSync(const core::Core* c, std::string_view tId) { return syncAnswer(requireLoggedIn(c, tId)); }

SyncGuard guardSyncInitOnly(const core::Core* c, std::string_view tId) {
  return syncAnswer(requireCoreReady(c, tId));
}

std::string marshalGuardError(const errs::Error& err) {
  try {
    nlohmann::json j = nlohmann::json::object();
    j["error"] = errs::Text(err);
    // Strict handling throws on a message that is not valid UTF-8, which ends in the catch below.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace pc::api_impl::guard
