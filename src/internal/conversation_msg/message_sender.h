// The engine's message sender (the send queue and its workers) and typing tracker. Both are made
// per engine; until sending and typing are built they are stand-ins that do nothing.
#pragma once

#include <functional>
#include <memory>

#include "pkg/ccontext/context.h"

namespace pc::protocol::sdkws {
struct MsgData;
}

namespace pc::conversation_msg {

class Conversation;

class messageSender {
 public:
  virtual ~messageSender() = default;
};

// Makes the sender of an engine; called once per engine.
using MessageSenderFactory = std::function<std::shared_ptr<messageSender>(Conversation& engine)>;
std::shared_ptr<messageSender> newMessageSender(Conversation& engine);

class typing {
 public:
  virtual ~typing() = default;
  // A typing notice (content type 113) of the message stream.
  virtual void onNewMsg(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg);
};

std::unique_ptr<typing> newTyping(Conversation& engine);

}  // namespace pc::conversation_msg
