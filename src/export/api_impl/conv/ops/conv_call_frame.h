// The frame every single-conversation call runs in: the sign-in check on the calling task, the
// work on a task of its own bound to the call's space, one answer through the callback.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::conv_ops {

struct ConvCallScope {
  ccontext::ContextPtr ctx;  // the instance's context with the operation id and the bound space
  core::CoreInstancePtr inst;
  std::weak_ptr<core::Core> core;
  std::string tId;
  std::string params;
};

using ConvAnswer = std::expected<nlohmann::ordered_json, errs::Error>;
using ConvWork = std::function<ConvAnswer(const ConvCallScope&)>;

enum class CallSpace { kRequired, kOptional };

// Not signed in: the guard's error through the callback and nothing else. Otherwise the worker
// binds the call's space (required: 50110 when the params name none), runs `work` and answers its
// value (emptyAnswer: empty data) or error; a failure thrown by the work is answered as the call's error.
void runConvCall(core::Core& c, std::string_view name, CallSpace space, const std::string& params,
                 const std::string& tId, const api_intf::RltCallbackPtr& cb, ConvWork work);

// Defines the host call `name` as runConvCall over one step (a function of the call scope).
#define PC_CONV_CALL_DEFINE(name, space, step)                                                         \
  void name(::pc::api_impl::core::Core& c, const std::string& params, const std::string& tId,          \
            ::pc::api_intf::RltCallbackPtr cb) {                                                        \
    ::pc::api_impl::conv_ops::runConvCall(c, #name, space, params, tId, cb, &step);                    \
  }

inline nlohmann::ordered_json okAnswer() { return nlohmann::ordered_json{{"ok", true}}; }
// Success with empty data (the callback gets an empty text).
inline nlohmann::ordered_json emptyAnswer() { return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded); }

}  // namespace pc::api_impl::conv_ops
