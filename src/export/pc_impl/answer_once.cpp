/*
 * Guards a result callback so that a single answer reaches it. Every answering method goes through
 * Claim, whose atomic flag lets the first caller forward and turns later ones into a warning,
 * whichever threads they come from. If the flag is still unset on destruction, the destructor
 * gives the unknown-error answer itself.
 */
#include "export/pc_impl/answer_once.h"

#include <fmt/format.h>

#include "compat/errcode/errcode.h"
#include "export/pc_impl/call_log.h"

namespace pc::pc_impl {

AnswerOnce::AnswerOnce(std::unique_ptr<api_intf::IRltCallback> target, std::string name, std::string operationId,
                       std::shared_ptr<api_intf::ICore> core)
    : target_(std::move(target)), name_(std::move(name)), operationId_(std::move(operationId)), core_(std::move(core)) {}

AnswerOnce::~AnswerOnce() {
  if (answered_.load()) return;
  try {
    pcLogE(operationId_, core_.get(), fmt::format("api-call {} released without an answer", name_));
    // The members are still alive in the destructor's body, so the target can be called here.
    AnswerUnknownError();
  } catch (...) {
    // A destructor must not throw; the answer was attempted.
  }
}

bool AnswerOnce::Claim(const char* kind) {
  // The exchange returns the previous value: false for the first caller, which wins, and true for
  // all later ones. A separate load and store would let two threads both win.
  if (!answered_.exchange(true)) return true;
  pcLogW(operationId_, core_.get(), fmt::format("api-call {} second answer ignored ({})", name_, kind));
  return false;
}

void AnswerOnce::OnSuccess(const std::string& data) {
  if (Claim("success")) target_->OnSuccess(data);
}

// Claims the same flag as OnSuccess, so the two forms of success also exclude each other.
void AnswerOnce::OnSuccessWithLogForm(const std::string& data, const std::function<std::string()>& logForm) {
  if (Claim("success")) target_->OnSuccessWithLogForm(data, logForm);
}

void AnswerOnce::OnError(int32_t code, const std::string& strCode, const std::string& message,
                         const std::string& data) {
  if (Claim("error")) target_->OnError(code, strCode, message, data);
}

void AnswerOnce::AnswerUnknownError() {
  // Only avoids building an answer and logging a warning for nothing. OnError still claims the
  // flag, so a real answer arriving in between wins.
  if (answered_.load()) return;
  auto answer = errcode::CallbackError(errcode::New(errcode::kCoreUnknown));
  OnError(answer.code, answer.str_code, answer.msg, std::string());
}

}  // namespace pc::pc_impl
