// IRltCallback made of two functions; a missing function makes its answer do nothing.
#pragma once

#include <functional>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_model {

class ResultCallback final : public api_intf::IRltCallback {
 public:
  using SuccFn = std::function<void(const std::string& data)>;
  using SuccLoggedFn = std::function<void(const std::string& data, const std::function<std::string()>& logForm)>;
  using FailFn = std::function<void(int32_t code, const std::string& strCode, const std::string& message,
                                    const std::string& data)>;

  ResultCallback(SuccFn succ, FailFn fail) : Succ(std::move(succ)), Fail(std::move(fail)) {}

  void OnSuccess(const std::string& data) override {
    if (Succ) Succ(data);
  }
  // Without its own handler for it, a log form is left unused.
  void OnSuccessWithLogForm(const std::string& data, const std::function<std::string()>& logForm) override {
    if (SuccLogged) return SuccLogged(data, logForm);
    OnSuccess(data);
  }
  void OnError(int32_t code, const std::string& strCode, const std::string& message,
               const std::string& data) override {
    if (Fail) Fail(code, strCode, message, data);
  }

  SuccFn Succ;
  FailFn Fail;
  SuccLoggedFn SuccLogged;
};

}  // namespace pc::api_model
