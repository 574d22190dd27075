// The push batcher over the wire records: pushes of one space merged per conversation.
#pragma once

#include <string>

#include "internal/interaction/message_batcher.h"
#include "pkg/ccontext/ccontext.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::interaction {

struct PushMessagesTraits {
  using Context = ccontext::ContextPtr;
  using Push = protocol::sdkws::PushMessages;

  static std::string SpaceOf(const Context& ctx) { return ccontext::BoundSpaceId(ctx.get()); }
  static size_t CountMessages(const Push& push);
  // Per conversation: later messages appended in arrival order; IsEnd and EndSeq of the newest push.
  static void Merge(Push& into, Push&& from);
};

using PushBatcher = MessageBatcher<PushMessagesTraits>;

}  // namespace pc::interaction
