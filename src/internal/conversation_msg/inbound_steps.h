// The steps of the incoming road that belong to the inbound storage and the message operations:
// self commands, revoke commands, deleted-message placeholders, the sender display of stored
// rows, the stored-message batch writes, and the revoke and delete notifications. The engine
// calls them through this table so each can be given by the part that owns it; the defaults
// below are plain forms (batch writes straight to the store, the rest doing nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/conversation_msg/conv_key.h"
#include "pkg/ccontext/context.h"
#include "pkg/db/model_struct/local_chat_log.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"
#include "tools/errs/errs.h"

namespace pc::conversation_msg {

class Conversation;

// Rows to write, grouped by conversation.
using MessageBatch = std::map<msgConvKey, std::vector<model_struct::LocalChatLog>>;

struct InboundSteps {
  using Ctx = ccontext::ContextPtr;
  using Wire = protocol::sdkws::MsgData;
  using Row = model_struct::LocalChatLog;

  // Notifications 2101 and 2102 of the conversation engine's own range.
  std::function<errs::Error(Conversation&, const Ctx&, const Wire&)> doRevokeMsg;
  std::function<errs::Error(Conversation&, const Ctx&, const Wire&)> doDeleteMsgs;

  // Self-command synchronisation: a look at the whole list first, then each message.
  std::function<void(Conversation&, const Ctx&, const std::string& batchKey, protocol::sdkws::PullMsgs&)>
      maybeFillSelfCmdBeforeApply;
  std::function<void(Conversation&, const Ctx&, const std::string& batchKey, sdk_struct::MsgStruct&)>
      applySelfCmdSyncIfNeeded;
  // Whether the message's payload is a self command.
  std::function<bool(const sdk_struct::MsgStruct&)> isSelfCmdPayload;

  // A revoke command of the message stream.
  std::function<errs::Error(Conversation&, const Ctx&, int32_t convType, const std::string& convId, const Wire&)>
      applyRevokeCommand;
  // A deleted message the store never held, made into a placeholder row.
  std::function<void(Conversation&, const Ctx&, Row&)> handleExceptionMessage;
  // The own rows followed by the others' rows, with the sender display filled.
  std::function<std::vector<Row>(Conversation&, const Ctx&, int32_t convType, const std::string& convId,
                                 std::vector<Row> own, std::vector<Row> others)>
      faceURLAndNicknameHandle;

  // Stored-message batch writes; an update failure ends the update and is returned.
  std::function<errs::Error(Conversation&, const Ctx&, MessageBatch&)> batchUpdateMessageList;
  std::function<errs::Error(Conversation&, const Ctx&, MessageBatch&)> batchInsertMessageList;
};

// Every step filled with its plain form.
InboundSteps DefaultInboundSteps();
// `steps` with each empty step taken from the defaults.
InboundSteps WithDefaults(InboundSteps steps);

}  // namespace pc::conversation_msg
