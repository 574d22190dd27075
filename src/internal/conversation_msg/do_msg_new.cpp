#include "internal/conversation_msg/conversation.h"

namespace pc::conversation_msg {

void Conversation::doMsgNew(const common::Cmd2Value& cmd) { (void)cmd; }

}  // namespace pc::conversation_msg
