// The sink an asynchronous operation receives: forwards exactly one answer. A second answer is
// ignored with a warning; a sink released without any answer answers 50999 "err_core_unknown",
// so a host thread waiting for the answer can never hang on an operation that lost it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "export/api_intf/icore.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::pc_impl {

class AnswerOnce final : public api_intf::IRltCallback {
 public:
  // `name` and `operationId` label the warning; `core` is only read for logging.
  AnswerOnce(std::unique_ptr<api_intf::IRltCallback> target, std::string name, std::string operationId,
             std::shared_ptr<api_intf::ICore> core);
  ~AnswerOnce() override;

  void OnSuccess(const std::string& data) override;
  void OnSuccessWithLogForm(const std::string& data, const std::function<std::string()>& logForm) override;
  void OnError(int32_t code, const std::string& strCode, const std::string& message,
               const std::string& data) override;

  // Answers 50999 unless an answer was given; for failures the operation could not report.
  void AnswerUnknownError();
  bool Answered() const { return answered_.load(); }

 private:
  bool Claim(const char* kind);

  std::unique_ptr<api_intf::IRltCallback> target_;
  std::string name_;
  std::string operationId_;
  std::shared_ptr<api_intf::ICore> core_;
  std::atomic<bool> answered_{false};
};

}  // namespace pc::pc_impl
