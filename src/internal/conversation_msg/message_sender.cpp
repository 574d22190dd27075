#include "internal/conversation_msg/message_sender.h"

namespace pc::conversation_msg {

std::shared_ptr<messageSender> newMessageSender(Conversation&) { return std::make_shared<messageSender>(); }

void typing::onNewMsg(const ccontext::ContextPtr&, const protocol::sdkws::MsgData&) {}

std::unique_ptr<typing> newTyping(Conversation&) { return std::make_unique<typing>(); }

}  // namespace pc::conversation_msg
