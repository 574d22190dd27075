/*
 * Gives sign-in calls their worker task and their ways of answering, so that a failed start or an
 * escaping standard exception still reaches the host as an error.
 */
#include "export/api_impl/auth/signin/call_task.h"

#include <exception>
#include <utility>

#include "export/api_model/deal_rlt_callback.h"
#include "pkg/executor/executor.h"

namespace pc::api_impl::signin {

core::CorePtr ownedCore(core::Core& c) {
  if (auto p = c.weak_from_this().lock()) return p;
  // This pointer is not null but owns nothing, so it doesn't keep `c` alive; the caller must do so
  // until the work ends.
  return core::CorePtr(core::CorePtr(), &c);
}

void answerError(std::string_view tId, const api_intf::RltCallbackPtr& cb, const errs::Error& err) {
  api_model::DealRltCallback(tId, cb, err);
}

void answerText(std::string_view tId, const api_intf::RltCallbackPtr& cb,
                const std::expected<std::string, errs::Error>& text) {
  if (!text) return answerError(tId, cb, text.error());
  api_model::DealRltCallback(tId, cb, *text, nullptr);
}

void goSignInTask(std::string_view name, const std::string& tId, const api_intf::RltCallbackPtr& cb,
                  std::function<void()> work) {
  // The name is copied into a string because the view may no longer be valid when the task runs.
  auto task = [name = std::string(name), tId, cb, work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      answerError(tId, cb, errs::WithStack(errs::New(name + " panic: " + e.what())));
    }
  };
  if (auto err = executor::Go(std::move(task))) answerError(tId, cb, err);
}

}  // namespace pc::api_impl::signin
