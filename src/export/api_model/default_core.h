// Every operation of the call interface with its default answer, 50101 "not implemented".
// The core derives from this and overrides the operations that are built; an operation that is
// added later is one override in its own file.
#pragma once

#include "export/api_intf/icore.h"

namespace pc::api_intf {

class DefaultCore : public ICore {
 public:
#define PC_ASYNC(name, subsystem) \
  void name(const std::string& params, const std::string& operationId, RltCallbackPtr callback) override;
#define PC_SIGNIN(name, subsystem) PC_ASYNC(name, subsystem)
#define PC_OP_ASYNC(name, subsystem) PC_ASYNC(name, subsystem)
#define PC_SYNC(name, subsystem) std::string name(const std::string& params, const std::string& operationId) override;
#define PC_OP_SYNC(name, subsystem) PC_SYNC(name, subsystem)
#include "export/catalogue/exports.def"

  void SetListener(std::shared_ptr<IntfListener> listener) override;
  void RemoveListener() override;
};

// The default answers, for operations that are partly built.
void AnswerNotImplemented(const RltCallbackPtr& callback);
std::string NotImplementedText();  // the envelope text of 50101

}  // namespace pc::api_intf
