// The space a host call works in, read from its parameters and bound to the task serving it for
// the call's duration. Bindings are scoped objects: leaving the task's scope by any way (return,
// early exit, exception) releases them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "export/api_intf/rlt_callback.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::guard {

// `convType` / trimmed `spaceId` of params that are a JSON object; 0 / "" for anything else
// ("null", arrays, undecodable text, a member of the wrong kind).
int32_t convTypeFromParamJSON(std::string_view params);
std::string spaceIdFromParamJSON(std::string_view params);
// "main" for memos (type 200), whatever space they name; else the params' space.
std::string callSpaceId(std::string_view params);

// A space bound to the calling task; unbinding restores what the task had bound before. Empty
// (binds nothing) when made without a space. Must be released on the task that made it.
class CallSpaceBinding {
 public:
  CallSpaceBinding() = default;
  explicit CallSpaceBinding(std::string_view spaceId);
  CallSpaceBinding(CallSpaceBinding&&) noexcept = default;
  CallSpaceBinding& operator=(CallSpaceBinding&&) noexcept = default;
  ~CallSpaceBinding() = default;

  bool bound() const { return binding_ != nullptr; }
  // Releases now (the destructor would otherwise).
  void release() { binding_.reset(); }

 private:
  std::unique_ptr<ccontext::NotifySpaceBinding> binding_;
};

// Binds the call's space when it has one; otherwise binds nothing.
[[nodiscard]] CallSpaceBinding bindCallSpace(std::string_view params);
// The trimmed space, or 50110 "err_args" when blank.
std::expected<std::string, errs::Error> requireCallerSpaceId(std::string_view spaceId);
// Binds the call's space, or 50110 without binding anything.
[[nodiscard]] std::expected<CallSpaceBinding, errs::Error> bindRequiredCallSpace(std::string_view params);
// As bindRequiredCallSpace; on failure answers the call through `cb` and gives nothing.
[[nodiscard]] std::optional<CallSpaceBinding> enterRequiredCallSpace(std::string_view params, std::string_view tId,
                                                                     const api_intf::RltCallbackPtr& cb);

// Removes whatever the calling task has bound.
void unbindNotifySpace();

// Starts `fn` on a new task that carries the caller's bound space for its whole run (released on
// every way out of `fn`); a failure of `fn` is logged and ends only that task. Nothing for an
// empty function.
void goWithBoundSpace(std::function<void()> fn);

}  // namespace pc::api_impl::guard
