// The call interface of a core: one operation per catalogue row that reaches the core
// (export/catalogue/exports.def), plus the listener pair.
#pragma once

#include <memory>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_intf {

class IntfListener;  // the host listener

class ICore {
 public:
  virtual ~ICore() = default;

  // Asynchronous operations answer exactly once through `callback`, on any thread.
#define PC_ASYNC(name, subsystem) \
  virtual void name(const std::string& params, const std::string& operationId, RltCallbackPtr callback) = 0;
#define PC_SIGNIN(name, subsystem) PC_ASYNC(name, subsystem)
#define PC_OP_ASYNC(name, subsystem) PC_ASYNC(name, subsystem)
  // Synchronous operations answer their own text.
#define PC_SYNC(name, subsystem) \
  virtual std::string name(const std::string& params, const std::string& operationId) = 0;
#define PC_OP_SYNC(name, subsystem) PC_SYNC(name, subsystem)
#include "export/catalogue/exports.def"

  virtual void SetListener(std::shared_ptr<IntfListener> listener) = 0;
  virtual void RemoveListener() = 0;
};

using AsyncOperation = void (ICore::*)(const std::string&, const std::string&, RltCallbackPtr);
using SyncOperation = std::string (ICore::*)(const std::string&, const std::string&);

}  // namespace pc::api_intf
