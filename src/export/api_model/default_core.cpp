#include "export/api_model/default_core.h"

#include "compat/errcode/errcode.h"
#include "export/api_model/deal_rlt_callback.h"
#include "export/api_model/rlt_response.h"

namespace pc::api_intf {

void AnswerNotImplemented(const RltCallbackPtr& callback) {
  api_model::AnswerError(callback.get(), errcode::New(errcode::kNotImplemented));
}

std::string NotImplementedText() {
  auto answer = errcode::CallbackError(errcode::New(errcode::kNotImplemented));
  return api_model::EncodeRltResponse({answer.code, answer.str_code, answer.msg, ""});
}

#define PC_ASYNC(name, subsystem)                                                                   \
  void DefaultCore::name(const std::string&, const std::string&, RltCallbackPtr callback) { \
    AnswerNotImplemented(callback);                                                                 \
  }
#define PC_SIGNIN(name, subsystem) PC_ASYNC(name, subsystem)
#define PC_OP_ASYNC(name, subsystem) PC_ASYNC(name, subsystem)
#define PC_SYNC(name, subsystem) \
  std::string DefaultCore::name(const std::string&, const std::string&) { return NotImplementedText(); }
#define PC_OP_SYNC(name, subsystem) PC_SYNC(name, subsystem)
#include "export/catalogue/exports.def"

void DefaultCore::SetListener(std::shared_ptr<IntfListener>) {}
void DefaultCore::RemoveListener() {}

}  // namespace pc::api_intf
