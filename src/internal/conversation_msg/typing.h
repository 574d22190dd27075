// The typing tracker of one engine. Own signals go out as throw-away messages of content type 113
// (the server neither stores, syncs, counts nor pushes them), at most once per state and
// conversation while the send memory holds it. Peers' signals keep, per conversation, peer and
// platform, who is typing now; every change is reported to the conversation listener, also when a
// peer's entry runs out unrenewed and a sweep removes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pkg/cache/expiring_cache.h"
#include "pkg/ccontext/context.h"
#include "pkg/db/model_struct/local_store_tables.h"
#include "sdk_struct/msg_struct.h"
#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::protocol::sdkws {
struct MsgData;
}

namespace pc::conversation_msg {

class Conversation;

// How long the own last signal per conversation is remembered.
inline constexpr std::chrono::seconds kTypingSendMemory{10};
// How long a peer counts as typing after its last "yes".
inline constexpr std::chrono::seconds kTypingStateLifetime{10};
// The peers' cache's default lifetime; every entry is set with kTypingStateLifetime instead.
inline constexpr std::chrono::seconds kTypingStateDefaultLifetime{15};
inline constexpr std::chrono::seconds kTypingSweepInterval{15};
// The limit of one own signal's send.
inline constexpr std::chrono::seconds kTypingSendTimeout{5};
inline constexpr const char* kTypingTipOn = "yes";
inline constexpr const char* kTypingTipOff = "no";
// The own signal last sent in a conversation.
inline constexpr int kTypingSentOn = 1;
inline constexpr int kTypingSentOff = 2;

// The change report given to OnConversationUserInputStatusChanged.
struct InputStatesChangedData {
  std::string SpaceId;
  std::string ConvId;
  int32_t ConvType = 0;
  std::string UserID;
  // Always present: no platform left is written [] (an empty list alone would be null).
  std::optional<std::vector<int32_t>> PlatformIDs;
  PC_JSONX_FIELDS(InputStatesChangedData, jsonx::F("spaceId", &Self::SpaceId, jsonx::kOpt),
                  jsonx::F("convId", &Self::ConvId), jsonx::F("convType", &Self::ConvType),
                  jsonx::F("userID", &Self::UserID), jsonx::F("platformIDs", &Self::PlatformIDs))
};

// The key of a peer's state: {"cid","uid","pid"}, each left out when empty or zero.
struct inputStatesKey {
  std::string ConversationID;
  std::string UserID;
  int32_t PlatformID = 0;
  PC_JSONX_FIELDS(inputStatesKey, jsonx::F("cid", &Self::ConversationID, jsonx::kOpt),
                  jsonx::F("uid", &Self::UserID, jsonx::kOpt), jsonx::F("pid", &Self::PlatformID, jsonx::kOpt))
};

class typing {
 public:
  explicit typing(Conversation& conv);
  // Stops the sweeps.
  ~typing();
  typing(const typing&) = delete;
  typing& operator=(const typing&) = delete;

  errs::Error ChangeInputStates(const ccontext::ContextPtr& ctx, const std::string& conversationID, bool focus);
  errs::Error typingStatusUpdate(const ccontext::ContextPtr& ctx, const std::string& recvID, const std::string& tip);
  std::vector<int32_t> GetInputStates(const std::string& conversationID, const std::string& userID) const;
  // One incoming typing message (content type 113), on the engine's event loop.
  void onNewMsg(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg);
  // Reports the peer's present platforms in the conversation to the conversation listener.
  void changes(const std::string& conversationID, const std::string& userID);
  static std::string getStateKey(const std::string& conversationID, const std::string& userID, int32_t platformID);

  // Ends both sweeps for good (the engine's teardown at sign-out, or its end); a sweep in progress
  // finishes first. The memories stay readable.
  void Stop();
  // The known platform ids, ascending.
  const std::vector<int32_t>& platformIDs() const { return platformIDs_; }

 private:
  // The typing message of one conversation with "yes" or "no".
  errs::Error sendMsg(const ccontext::ContextPtr& ctx, const model_struct::LocalConversation& conv,
                      const std::string& tip);
  // Basic fields done, addressing set: the content, the wire record and request 1001.
  errs::Error sendTyping(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg, const std::string& tip);
  // The sweeps start with the first entry and stop with the sign-in; none starts once it ended.
  void ensureSweeping();
  void onStateEvicted(const std::string& key);

  Conversation& conv_;
  std::vector<int32_t> platformIDs_;
  std::set<int32_t> platformIDSet_;
  std::mutex sweepMu_;
  bool sweepsStarted_ = false;
  bool sweepsStopped_ = false;
  // Last, so they (and their sweeps) go first.
  cache::ExpiringCache<std::string, int> send_;
  cache::ExpiringCache<std::string, bool> state_;
};

std::unique_ptr<typing> newTyping(Conversation& conv);

}  // namespace pc::conversation_msg
