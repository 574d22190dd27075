// One "newMsgCome" batch on its way from the wire to the store and the listeners. The working
// collections live here for the length of one call; the phases are split over do_msg_new*.cpp.
#pragma once

#include <compare>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal/conversation_msg/conversation.h"
#include "sdk_struct/msg_struct.h"

namespace pc::conversation_msg::incoming {

struct onlineMsgKey {
  std::string ClientMsgID;
  std::string ServerMsgID;
  auto operator<=>(const onlineMsgKey&) const = default;
};

// Opaque conversation identifier → row.
using ConvSet = std::map<std::string, LocalConversation>;

struct Batch {
  ccontext::ContextPtr ctx;
  bool spaceMatch = true;
  std::vector<LocalConvKey> keys;
  // The client ids met so far, per conversation: a later copy of one is left out.
  std::map<msgConvKey, std::unordered_set<std::string>> seenClientIDs;
  Conversation::MsgBatch insertBatch;
  Conversation::MsgBatch updateBatch;
  ConvSet incoming;
  std::set<onlineMsgKey> onlineOnly;
  // Every converted message; the report list points into it (a deque keeps the addresses).
  std::deque<sdk_struct::MsgStruct> converted;
  sdk_struct::NewMsgList report;
  std::set<const sdk_struct::MsgStruct*> reported;
  std::vector<model_struct::LocalChatLog> exceptionRows;
  bool unreadChanged = false;
  // The server's rows of the conversations that were missing locally before the lock; none for a
  // conversation the server does not confirm.
  std::map<std::string, std::optional<LocalConversation>> serverRows;

  void Report(sdk_struct::MsgStruct& msg) {
    if (reported.insert(&msg).second) report.push_back(&msg);
  }
};

// Whether the task's bound space is the one the host shows (or nothing tells otherwise).
bool pushSpaceMatchesUI(const Conversation* engine, const ccontext::Context* ctx);

}  // namespace pc::conversation_msg::incoming

namespace pc::conversation_msg::incoming {

// Phase A, without the conversation-sync lock: every conversation of the batch sorted into the
// working collections, then the server's rows of the conversations missing locally.
void collect(Conversation& engine, Batch& b, std::map<std::string, protocol::sdkws::PullMsgs>& msgs);
void prefetchServerRows(Conversation& engine, Batch& b);

// Phase B, under the lock: conversation rows, writes and callbacks. `wire` is the batch as posted
// (for the typing notices).
void commit(Conversation& engine, Batch& b, const std::map<std::string, protocol::sdkws::PullMsgs>& wire);

// Merges one incoming conversation row into the set.
void updateConversation(const Conversation& engine, LocalConversation row, ConvSet& set);
// Fills the changed and new sets from the local map and the rows fetched before the lock.
void diff(const Conversation& engine, Batch& b, ConvSet& localMap, ConvSet& changed, ConvSet& fresh);
// The message callbacks of the batch.
void newMessage(Conversation& engine, Batch& b, const ConvSet& changed, const ConvSet& fresh);

}  // namespace pc::conversation_msg::incoming
