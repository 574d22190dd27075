// The result sink of one send: the engine's send workers report the delivery here, and the host
// learns it as one OnMessageChanged (the sent message, or the message marked failed).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "omb_rix_sdk_callback/listeners.h"

namespace pc::api_impl::msg_send {

class vySendMsgCallback final : public omb_rix_sdk_callback::SendMsgCallBack {
 public:
  // `origin` is the host message as the road holds it; the sink only reads it and reports copies.
  vySendMsgCallback(std::weak_ptr<core::CoreInstance> inst, std::shared_ptr<const vymodel::Message> origin);

  void OnError(int32_t code, const std::string& message) override;
  void OnProgress(int percent) override;
  void OnSuccess(const std::string& message) override;

 private:
  std::weak_ptr<core::CoreInstance> inst_;
  std::shared_ptr<const vymodel::Message> origin_;
};

// A copy marked failed (status 3, own message): the message itself when it carries content, else
// the stored message of the same id when that does, else the bare marked copy.
vymodel::Message failedChangedMessage(core::CoreInstance& inst, const vymodel::Message& msg);
// The host's one report of a failed send: "OnMessageChanged" with that copy and the prompt of the
// failure (also kept in the stored message's local extension).
void emitSendFailed(core::CoreInstance& inst, const vymodel::Message& msg, int32_t code, const std::string& message);

}  // namespace pc::api_impl::msg_send
