// What the engine keeps in task contexts: the sign-in configuration, the API-error callback, the
// operation identifier, the bound space, the send-order information and the host's send callback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/ccontext/context.h"
#include "pkg/ccontext/global_config.h"
#include "tools/errs/errs.h"

namespace pc::ccontext {

// ---- configuration -----------------------------------------------------------------------------

ContextPtr WithInfo(const ContextPtr& ctx, GlobalConfigPtr config);
// The configuration the context carries, or none.
GlobalConfigPtr GetGlobalConfig(const Context* ctx);

// Read-only view of a context's configuration. A context without configuration reads as empty.
class ContextInfo {
 public:
  ContextInfo(GlobalConfigPtr config, ContextPtr ctx) : config_(std::move(config)), ctx_(std::move(ctx)) {}
  std::string ApiAddr() const;
  std::string DataDir() const;
  uint32_t LogLevel() const;
  std::string OperationID() const;
  int32_t PlatformID() const;
  std::string Token() const;
  std::string UserID() const;
  std::string WsAddr() const;

 private:
  GlobalConfigPtr config_;
  ContextPtr ctx_;
};
ContextInfo Info(const ContextPtr& ctx);

// ---- API-error callback ------------------------------------------------------------------------

// Receives every coded server error of the messaging HTTP client and the long connection.
class ApiErrCodeCallback {
 public:
  virtual ~ApiErrCodeCallback() = default;
  virtual void OnError(const ContextPtr& ctx, const errs::Error& err) = 0;
};
using ApiErrCodeCallbackPtr = std::shared_ptr<ApiErrCodeCallback>;

ContextPtr WithApiErrCode(const ContextPtr& ctx, ApiErrCodeCallbackPtr callback);
// The callback the context carries; one that does nothing when it carries none.
ApiErrCodeCallbackPtr GetApiErrCodeCallback(const Context* ctx);

// ---- operation identifier ----------------------------------------------------------------------

// The plain text key the host bridge also uses.
inline constexpr std::string_view kOperationIDKey = "operationID";
ContextPtr WithOperationID(const ContextPtr& ctx, std::string id);
// The operation identifier, empty when absent.
std::string OperationID(const Context* ctx);

// ---- send order and the host's send callback ---------------------------------------------------

enum class SendOrderLane : int32_t { None = 0, Text = 1, Media = 2 };

struct SendOrderInfo {
  SendOrderLane Lane = SendOrderLane::None;
  bool Ordered = false;
  int64_t Seq = 0;
  timer::TimePoint Deadline{};
};
using SendOrderInfoPtr = std::shared_ptr<const SendOrderInfo>;

ContextPtr WithSendOrderInfo(const ContextPtr& ctx, SendOrderInfoPtr info);
SendOrderInfoPtr GetSendOrderInfo(const Context* ctx);

namespace detail {
const Key& SendMessageCallbackKey();
}
// The host's send-message callback (the engine's SendMsgCallBack), stored under ctxKey "callback".
template <class Callback>
ContextPtr WithSendMessageCallback(const ContextPtr& ctx, std::shared_ptr<Callback> callback) {
  return WithValue(ctx, detail::SendMessageCallbackKey(), std::move(callback));
}
template <class Callback>
std::shared_ptr<Callback> GetSendMessageCallback(const Context* ctx) {
  if (!ctx) return nullptr;
  auto* v = ctx->ValueAs<std::shared_ptr<Callback>>(detail::SendMessageCallbackKey());
  return v ? *v : nullptr;
}

// ---- spaces ------------------------------------------------------------------------------------

// Binds the trimmed space to the context; a missing context or a blank space returns `ctx` itself.
ContextPtr WithBoundSpaceId(const ContextPtr& ctx, std::string_view spaceId);
// The bound space, empty when none.
std::string BoundSpaceId(const Context* ctx);
// The trimmed space of the context's configuration, empty when none.
std::string ConfigSpaceId(const Context* ctx);
// The space a request or record is made for: the bound space, else the configured one.
std::string EffectiveSpaceId(const Context* ctx);

}  // namespace pc::ccontext
