/*
 * Sends the user's own typing signals and tracks those of peers, with one expiring cache for each.
 * An own signal enters through ChangeInputStates, which asks send_ whether it would be a repeat,
 * and leaves through sendMsg and sendTyping. A peer's signal enters through onNewMsg and updates
 * state_, which changes reads back to tell the listener. States that end, by a stop signal or by
 * running out, share one route: eviction, onStateEvicted, changes. Sweeping starts with the first
 * entry and cannot start again after Stop.
 */
#include "internal/conversation_msg/typing.h"

#include <map>

#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/wire_message.h"
#include "pkg/constant/constant.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "protocol/constant/constant.h"
#include "protocol/msg/msg.h"
#include "protocol/sdkws/sdkws.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

constexpr const char* kTypingSendSweepRole = "typsend";
constexpr const char* kTypingStateSweepRole = "typstate";

}  // namespace

typing::typing(Conversation& conv)
    : conv_(conv),
      send_({.defaultLifetime = kTypingSendMemory, .sweepInterval = kTypingSweepInterval, .clock = conv.Clock()}),
      state_({.defaultLifetime = kTypingStateDefaultLifetime,
              .sweepInterval = kTypingSweepInterval,
              .clock = conv.Clock()}) {
  for (const auto& [id, name] : protocol::constant::PlatformNameByID) {
    platformIDs_.push_back(id);  // the table is ordered by id
    platformIDSet_.insert(id);
  }
  // Fires for the deletion in onNewMsg as well as for sweeps, so neither place reports an ended
  // state itself.
  state_.OnEvicted([this](const std::string& key, const bool&) { onStateEvicted(key); });
}

typing::~typing() { Stop(); }

std::unique_ptr<typing> newTyping(Conversation& conv) { return std::make_unique<typing>(conv); }

void typing::Stop() {
  {
    // Taking the lock settles the race with ensureSweeping: either it has already started the
    // sweeps and the calls below stop them, or it will see the flag and start none. The lock is
    // released before stopping because that waits for a running sweep, whose report may lead a
    // listener back into ensureSweeping and this same lock.
    std::lock_guard lock(sweepMu_);
    sweepsStopped_ = true;
  }
  send_.StopSweeping();
  state_.StopSweeping();
}

void typing::ensureSweeping() {
  std::lock_guard lock(sweepMu_);
  if (sweepsStarted_ || sweepsStopped_) return;
  sweepsStarted_ = true;
  // The hook goes in before the sign-in is looked at: a sign-out that has not run its hooks yet
  // stops the sweeps through it, and one that ran them had ended the sign-in before.
  conv_.AddTeardownHook("typing sweeps", [weak = conv_.weak_from_this()] {
    if (auto engine = weak.lock()) engine->Typing().Stop();
  });
  if (auto signIn = conv_.SignInContext(); signIn && signIn->Done()) {
    sweepsStopped_ = true;
    return;
  }
  const std::string tag = conv_.ThreadTag();
  send_.StartSweeping(tag, kTypingSendSweepRole);
  state_.StartSweeping(tag, kTypingStateSweepRole);
}

// The key must be decodable, since onStateEvicted gets nothing but the key and needs the
// conversation and user back. Conversation "c1", user "u1" and platform 2 give the fields cid
// "c1", uid "u1" and pid 2.
std::string typing::getStateKey(const std::string& conversationID, const std::string& userID, int32_t platformID) {
  return jsonx::Write(inputStatesKey{conversationID, userID, platformID});
}

// ---- own signals ---------------------------------------------------------------------------------

errs::Error typing::ChangeInputStates(const ccontext::ContextPtr& callerCtx, const std::string& conversationID,
                                      bool focus) {
  const ccontext::ContextPtr ctx = callerCtx ? callerCtx : ccontext::Context::Background();
  if (conversationID.empty()) return errs::ErrArgs()->WrapMsg("conversationID can't be empty");
  const auto db = conv_.GetDataBase();
  if (!db) return ErrDatabaseNotReady();
  auto row = db->GetConversationByUniqueId(ctx.get(), conversationID);
  if (!row) return row.error();
  // The stored row supplies both the memory's key and, in sendMsg, the address, so an id the store
  // does not know ends above with the lookup's error.
  const std::string key = conv_.conversationIDOf(&*row);
  // Calls with focus true, true, false, false in quick succession send "yes", nothing, "no",
  // nothing. Once the memory of a "yes" has run out, a further true sends it again, which renews
  // the peer's entry. A false then sends nothing, as the peer's entry runs out by itself.
  const std::optional<int> sent = send_.Get(key);
  if (focus) {
    if (sent == kTypingSentOn) {
      vylog::Debug(ctx.get(), "typing stateCodeSuccess", {"conversationID", key, "focus", focus});
      return nullptr;
    }
    ensureSweeping();
    // Set before the send, so a repeat that comes while the send is under way already finds it.
    send_.Set(key, kTypingSentOn);
  } else {
    if (!sent) {
      vylog::Debug(ctx.get(), "typing send not found", {"conversationID", key, "focus", focus});
      return nullptr;
    }
    if (*sent == kTypingSentOff) {
      vylog::Debug(ctx.get(), "typing stateCodeEnd", {"conversationID", key, "focus", focus});
      return nullptr;
    }
    send_.Set(key, kTypingSentOff);
  }
  auto [limited, cancel] = ccontext::WithTimeout(ctx, kTypingSendTimeout, conv_.Clock());
  errs::Error err = sendMsg(limited, *row, focus ? kTypingTipOn : kTypingTipOff);
  cancel();
  // A signal that did not go out is not remembered, so the next call sends it again.
  if (err) send_.Delete(key);
  return err;
}

errs::Error typing::sendMsg(const ccontext::ContextPtr& ctx, const model_struct::LocalConversation& conv,
                            const std::string& tip) {
  sdk_struct::MsgStruct msg;
  if (auto err = conv_.initBasicInfo(ctx, &msg, constant::UserMsgType, sdk_struct::content_type::Typing)) return err;
  msg.SessionType = conv.ConvType;
  // A group message is addressed by its group id, every other type by the receiver id; the
  // conversation's own id serves as either.
  if (conv.ConvType == constant::GroupChatType) {
    msg.GroupID = conv.ConvId;
  } else {
    msg.RecvID = conv.ConvId;
  }
  if (auto err = sendTyping(ctx, &msg, tip)) {
    vylog::Error(ctx.get(), "typing msg to server failed", err,
                 {"clientMsgID", msg.ClientMsgID, "contentType", msg.ContentType, "sessionType", msg.SessionType});
    return err;
  }
  return nullptr;
}

// Neither reads nor updates send_, so repeated calls are not held back, and the tip goes out as
// the caller gave it.
errs::Error typing::typingStatusUpdate(const ccontext::ContextPtr& callerCtx, const std::string& recvID,
                                       const std::string& tip) {
  const ccontext::ContextPtr ctx = callerCtx ? callerCtx : ccontext::Context::Background();
  if (recvID.empty()) return sdkerrs::ErrArgs()->WrapMsg("recvID empty");
  sdk_struct::MsgStruct msg;
  if (auto err = conv_.initBasicInfo(ctx, &msg, constant::UserMsgType, sdk_struct::content_type::Typing)) return err;
  msg.SessionType = constant::SingleChatType;
  msg.RecvID = recvID;
  if (auto err = sendTyping(ctx, &msg, tip)) {
    vylog::Error(ctx.get(), "send msg to server failed", err,
                 {"clientMsgID", msg.ClientMsgID, "contentType", msg.ContentType, "sessionType", msg.SessionType});
    return err;
  }
  return nullptr;
}

errs::Error typing::sendTyping(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg, const std::string& tip) {
  // The content has to be in place before BuildMsgData, which makes the wire record from the
  // message.
  msg->Content = jsonx::Write(sdk_struct::TypingElem{tip});
  std::map<std::string, bool> options;
  for (const char* option : kOnlineOnlyOptions) options[option] = false;
  const protocol::sdkws::MsgData body = BuildMsgData(*msg, &options, nullptr);
  protocol::msg::SendMsgResp resp;
  return conv_.sendMsg(ctx, msg, body, &resp);
}

// ---- peers' signals ------------------------------------------------------------------------------

std::vector<int32_t> typing::GetInputStates(const std::string& conversationID, const std::string& userID) const {
  std::vector<int32_t> out;
  // One lookup is made per known platform, which also gives the result its ascending order. A
  // state under an unknown platform would not be found here, hence the platform check in onNewMsg.
  for (const int32_t platform : platformIDs_) {
    if (state_.Get(getStateKey(conversationID, userID, platform))) out.push_back(platform);
  }
  return out;
}

void typing::onNewMsg(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg) {
  sdk_struct::TypingElem elem;
  if (auto err = jsonx::Read(msg.Content ? *msg.Content : std::string(), elem)) {
    // Ids only: error lines leave the machine, and the record holds the sender's details.
    vylog::Error(ctx.get(), "typing onNewMsg Unmarshal failed", err,
                 {"clientMsgID", msg.ClientMsgID, "contentType", msg.ContentType, "sessionType", msg.SessionType});
    return;
  }
  // Only the user id is compared, so signals from the user's own other devices are ignored too.
  if (msg.SendID == conv_.LoginUserID() || !platformIDSet_.contains(msg.SenderPlatformID)) return;
  // A message without a group is filed under its sender, because for the receiver the peer
  // identifies the single chat.
  const std::string conversationID =
      conv_.getConversationIDBySessionType(msg.GroupID.empty() ? msg.SendID : msg.GroupID, msg.SessionType);
  const std::string key = getStateKey(conversationID, msg.SendID, msg.SenderPlatformID);
  // Any tip other than "yes" counts as having stopped.
  if (elem.MsgTips == kTypingTipOn) {
    ensureSweeping();
    const auto live = state_.GetWithExpiration(key);
    if (!live) {
      state_.Set(key, true, kTypingStateLifetime);
      // Must follow the Set, since the report reads the platforms from state_.
      changes(conversationID, msg.SendID);
      return;
    }
    // A renewal moves only the expiry and is not reported. A "yes" at second 0 runs out at 10;
    // another at second 4 finds 10 < 14 and moves it to 14. An expiry that is already later stays.
    if (live->second < conv_.Clock()->Now() + kTypingStateLifetime) state_.Set(key, true, kTypingStateLifetime);
    return;
  }
  // The eviction handler reports the change.
  if (state_.Get(key)) state_.Delete(key);
}

void typing::onStateEvicted(const std::string& key) {
  inputStatesKey decoded;
  if (jsonx::Read(key, decoded)) return;
  changes(decoded.ConversationID, decoded.UserID);
}

// Without a database or a stored row the conversation fields keep their defaults, but the report
// still goes out with the user and platforms.
void typing::changes(const std::string& conversationID, const std::string& userID) {
  InputStatesChangedData data;
  if (const auto db = conv_.GetDataBase()) {
    const auto background = ccontext::Context::Background();
    if (auto row = db->GetConversationByUniqueId(background.get(), conversationID)) {
      data.SpaceId = row->SpaceId;
      data.ConvId = row->ConvId;
      data.ConvType = row->ConvType;
    }
  }
  data.UserID = userID;
  // The report carries the full current list and not the difference, so a listener can replace
  // what it had.
  data.PlatformIDs = GetInputStates(conversationID, userID);
  if (auto listener = conv_.ConversationListener()) listener->OnConversationUserInputStatusChanged(jsonx::Write(data));
}

// ---- the engine's entry points -------------------------------------------------------------------

errs::Error Conversation::ChangeInputStates(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                                            bool focus) {
  return typing_->ChangeInputStates(ctx, conversationID, focus);
}

errs::Error Conversation::TypingStatusUpdate(const ccontext::ContextPtr& ctx, const std::string& recvID,
                                             const std::string& tip) {
  return typing_->typingStatusUpdate(ctx, recvID, tip);
}

// The id goes into the cache keys as given, without a store lookup, so it must be the string that
// getConversationIDBySessionType yields for incoming signals.
std::vector<int32_t> Conversation::GetInputStates(const std::string& conversationID, const std::string& userID) const {
  return typing_->GetInputStates(conversationID, userID);
}

}  // namespace pc::conversation_msg
