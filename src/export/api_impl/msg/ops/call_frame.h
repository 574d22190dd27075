// The frame every message operation shares: the sign-in guard, a task of its own with the call's
// space bound as the call asks, the body, and one answer.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core.h"
#include "internal/conversation_msg/conversation.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_ops {

enum class CallSpace {
  kRequired,  // 50110 without a space
  kOptional,  // bound when the call names one
  kNone,      // the body binds what it needs
};

// What a body works on.
struct MsgCall {
  core::Core& core;
  core::CoreInstance& inst;
  const std::string& name;
  const std::string& params;
  const std::string& tId;
};

// The answer's JSON text, or the error.
using CallAnswer = std::expected<std::string, errs::Error>;
using CallBody = std::function<CallAnswer(const MsgCall&)>;

void runMsgCall(core::Core& c, std::string name, CallSpace space, const std::string& params, const std::string& tId,
                api_intf::RltCallbackPtr cb, CallBody body);

// The parameters as `T`, or the decoding failure as the call's answer.
template <class T>
std::expected<T, errs::Error> decodeParams(const MsgCall& call) {
  auto decoded = export_api_impl_params::parseJSONParam<T>(call.params);
  if (!decoded) return std::unexpected(export_api_impl_params::ParamFailure(call.name, decoded.error()));
  return decoded;
}

// {"ok":true}
inline constexpr std::string_view kOkAnswer = R"({"ok":true})";

// The signed-in engine's conversation module, or 50103.
std::expected<std::shared_ptr<conversation_msg::Conversation>, errs::Error> engineOf(const MsgCall& call);

// Logs "<name> err=<err>" for the instance.
void logCallError(const MsgCall& call, std::string_view label, const errs::Error& err);

}  // namespace pc::api_impl::msg_ops
