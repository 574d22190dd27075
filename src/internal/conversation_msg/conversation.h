// The conversation and message engine of one signed-in account. The event loop, the incoming
// message handling, the conversation update actions and the message operations are its methods;
// it shares (and does not own) the long connection, the command queues and the modules of the
// sign-in, and reaches the account's store and the listeners through what the user context sets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/conversation_msg/conv_key.h"
#include "internal/conversation_msg/conv_rows.h"
#include "internal/conversation_msg/inbound_storage.h"
#include "internal/conversation_msg/max_seq_recorder.h"
#include "internal/conversation_msg/message_sender.h"
#include "omb_rix_sdk_callback/listeners.h"
#include "pkg/cache/conversation_seq_context_cache.h"
#include "pkg/ccontext/context.h"
#include "pkg/common/cmd2value.h"
#include "pkg/common/cmd_queue.h"
#include "pkg/common/loop_thread.h"
#include "pkg/db/db_interface/db_interface.h"
#include "pkg/timer/clock.h"

namespace pc::interaction {
class LongConnMgr;
}
namespace pc::relation {
class Relation;
}
namespace pc::group {
class Group;
}
namespace pc::user {
class User;
}
namespace pc::api {
struct PullMsgResultReq;
struct PullMsgResultResp;
}
namespace pc::vymodel {
struct ConvIdentity;
struct ConvVO;
struct SetConversationsReq;
}
namespace pc::protocol::msg {
struct SendMsgResp;
}
namespace pc::protocol::sdkws {
struct MsgData;
struct OfflinePushInfo;
struct RevokeMsgTips;
}

namespace pc::conversation_msg {

template <class T>
using Result = std::expected<T, errs::Error>;
using model_struct::LocalConvKey;

// The messages a read receipt names (read_marking.h).
struct asReadSelection;
// The typing tracker (typing.h).
class typing;
// Lookup records of the host layer (conv_lookups.h).
struct ConversationArgs;
struct FindMessageListCallback;
// History page records (history_page.h).
struct GetAdvancedHistoryMessageListCallback;
struct historyPageArgs;
struct GetAdvancedHistoryMessageListParams;
struct endBlockVerdict;
struct historyCursor;
struct historyWatermark;
struct historyCursorRead;
// Local search records (local_search.h).
struct SearchLocalMessagesParams;
struct SearchLocalMessagesCallback;
namespace param {
struct Conversation;
}

// Conversation update actions (the Action of an UpdateConNode).
inline constexpr int ConvActLatestMsg = 1;      // add the conversation or update its preview columns
inline constexpr int ConvActTotalUnread = 2;    // report the total unread count
inline constexpr int ConvActFaceNickname = 3;   // a conversation's name and avatar changed
inline constexpr int ConvActLatestMsgRead = 4;  // mark the preview's message read
inline constexpr int ConvActChangedByKeys = 6;  // report the conversations of these keys as changed

// A write-lock wait this long or longer is logged as slow; a read-lock wait only then.
inline constexpr std::chrono::milliseconds kConvSyncSlowWait{50};
// How long the incoming path trusts an answer that a conversation has no hash share.
inline constexpr timer::Duration kNoHashShareMemory = std::chrono::seconds(60);

// 10006 "database not ready": the engine has no store.
errs::Error ErrDatabaseNotReady();

struct ConversationOptions {
  // Times the lock waits and the hash-share memory; the default clock when empty.
  std::shared_ptr<timer::Clock> clock;
  // Makes the message sender on first use; newMessageSender when empty.
  MessageSenderFactory newSender;
};

// Registers work to run when the sign-in ends (the send queue closes through it).
using TeardownRegistrar = std::function<void(std::string name, std::function<void()> hook)>;

// The signed-in user's avatar reference stamped on outgoing messages.
struct SelfSenderAvatar {
  std::string ProviderId;
  std::string ObjectKey;
};

// Told after a peer's read position was applied to a stored message.
using PeerReadAppliedHook = std::function<void(int32_t convType, const std::string& convId,
                                               const std::string& clientMsgID, int16_t peerRead)>;

// Shared: a send worker holds the engine for the task in hand, which may outlive the sign-out.
class Conversation : public std::enable_shared_from_this<Conversation> {
 public:
  // The store, the user, the platform, the data directory and the listeners stay empty until set.
  static std::shared_ptr<Conversation> NewConversation(std::shared_ptr<interaction::LongConnMgr> longConnMgr,
                                                       common::CmdQueuePtr msgSyncerCh,
                                                       common::CmdQueuePtr conversationEventQueue,
                                                       std::shared_ptr<relation::Relation> relation,
                                                       std::shared_ptr<group::Group> group,
                                                       std::shared_ptr<user::User> user,
                                                       ConversationOptions options = {});

  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;
  ~Conversation();

  // ---- set by the user context before the engine's loops run ----
  void SetDataBase(std::shared_ptr<db_interface::DataBase> db) { db_ = std::move(db); }
  void SetLoginUserID(std::string id) { loginUserID_ = std::move(id); }
  void SetPlatform(int32_t platform) { platform_ = platform; }
  void SetDataDir(std::string dir) { dataDir_ = std::move(dir); }
  // Where the parts made later register what must end with the sign-in; before the first send.
  // (The thread tag and the sign-in context are set with SetThreadTag and SetSignInContext.)
  void SetTeardownRegistrar(TeardownRegistrar registrar) { addTeardownHook_ = std::move(registrar); }
  // The context of the sign-in the engine serves: once it ends, the send queue hands out no task.
  ccontext::ContextPtr SignInContext() const;
  // Listeners are asked for at every callback, so one installed later takes effect at once.
  void SetConversationListener(omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnConversationListener> g) {
    conversationListener_ = std::move(g);
  }
  void SetMsgListener(omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnAdvancedMsgListener> g) {
    msgListener_ = std::move(g);
  }
  void SetBusinessListener(omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnCustomBusinessListener> g) {
    businessListener_ = std::move(g);
  }

  // ---- set by the core instance, also while the engine runs ----
  void SetSelfSenderAvatar(std::string providerId, std::string objectKey);
  SelfSenderAvatar GetSelfSenderAvatar() const;
  void SetOnPeerReadApplied(PeerReadAppliedHook hook);
  PeerReadAppliedHook OnPeerReadApplied() const;

  // ---- getters ----
  // Both give the event queue; the command dispatch listens on GetCh.
  const common::CmdQueuePtr& GetCh() const { return conversationEventQueue_; }
  const common::CmdQueuePtr& ConversationEventQueue() const { return conversationEventQueue_; }
  const common::CmdQueuePtr& MsgSyncerCh() const { return msgSyncerCh_; }
  const std::shared_ptr<interaction::LongConnMgr>& LongConnMgr() const { return longConnMgr_; }
  const std::shared_ptr<db_interface::DataBase>& GetDataBase() const { return db_; }
  const std::string& LoginUserID() const { return loginUserID_; }
  int32_t Platform() const { return platform_; }
  const std::string& DataDir() const { return dataDir_; }
  const std::shared_ptr<relation::Relation>& Relation() const { return relation_; }
  const std::shared_ptr<group::Group>& Group() const { return group_; }
  const std::shared_ptr<user::User>& User() const { return user_; }
  // The listeners in force now; none when no getter is installed or it gives none.
  std::shared_ptr<omb_rix_sdk_callback::OnConversationListener> ConversationListener() const;
  std::shared_ptr<omb_rix_sdk_callback::OnAdvancedMsgListener> MsgListener() const;
  std::shared_ptr<omb_rix_sdk_callback::OnCustomBusinessListener> BusinessListener() const;
  MaxSeqRecorder& maxSeqRecorder() { return maxSeqRecorder_; }
  cache::ConversationSeqContextCache& messagePullForwardEndSeqMap() { return messagePullForwardEndSeqMap_; }
  cache::ConversationSeqContextCache& messagePullReverseEndSeqMap() { return messagePullReverseEndSeqMap_; }
  typing& Typing() { return *typing_; }
  // The message sender, made by the first call; concurrent first calls make one.
  std::shared_ptr<messageSender> getSender();
  const std::shared_ptr<timer::Clock>& Clock() const { return clock_; }
  // The prefix of the threads the engine starts ("<tag>-<role>").
  std::string ThreadTag() const;
  // Hands the hook to the sign-in's teardown; nothing when the engine was made without one.
  void AddTeardownHook(std::string name, std::function<void()> hook) const;

  // ---- the conversation-sync lock: not re-entrant; writers name a reason for the log ----
  void lockConvSync(const ccontext::ContextPtr& ctx, std::string_view reason);
  void unlockConvSync(const ccontext::ContextPtr& ctx, std::string_view reason);
  void rlockConvSync(const ccontext::ContextPtr& ctx, std::string_view reason);
  void runlockConvSync();

  // ---- space and identifiers ----
  // The notify space of the running task, else the store's stored space; empty without a store.
  std::string convSpace() const;
  // The conversation's identifier in convSpace(); empty for a type of 0 or below or no identifier.
  std::string opaqueConvID(int32_t convType, std::string_view convId) const;
  // The row's identifier in its own space, else in convSpace().
  std::string conversationIDOf(const LocalConversation* row) const;
  // A row without a space gets the first non-blank candidate, else convSpace().
  void stampLocalConvSpace(LocalConversation* row, const std::vector<std::string>& candidates) const;
  // A row holding only the type and identifier of the message's conversation.
  LocalConversation newLocalFromMsg(const sdk_struct::MsgStruct* msg) const;

  // ---- store accessors; the by-key ones refuse an invalid key with 10002 "conv key empty" ----
  Result<LocalConversation> dbGetConversation(const ccontext::ContextPtr& ctx, const LocalConversation* row) const;
  Result<LocalConversation> dbGetConversationByKey(const ccontext::ContextPtr& ctx, int32_t convType,
                                                   const std::string& convId) const;
  errs::Error dbUpdateConvCols(const ccontext::ContextPtr& ctx, const LocalConversation* row,
                               const ColumnMap& columns) const;
  errs::Error dbUpdateConvColsByID(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                                   const ColumnMap& columns) const;
  errs::Error dbUpdateConvColsByKey(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                    const ColumnMap& columns) const;
  errs::Error clearConversationByKey(const ccontext::ContextPtr& ctx, int32_t convType,
                                     const std::string& convId) const;
  errs::Error resetConversationByKey(const ccontext::ContextPtr& ctx, int32_t convType,
                                     const std::string& convId) const;
  // The stored rows of these keys; 10006 "database not ready" without a store.
  Result<std::vector<LocalConversation>> GetLocalConversations(const ccontext::ContextPtr& ctx,
                                                               const std::vector<LocalConvKey>& keys) const;

  // ---- the conversation's hash share (its message secret) ----
  // The row's value, else the server's (then stored on the row); empty when there is none. The
  // conversation types whose content is never encrypted are not asked for.
  std::string resolveHashShare(const ccontext::ContextPtr& ctx, LocalConversation* row);
  std::string resolveHashShareByKey(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId);
  // The lookup of the incoming path: as resolveHashShareByKey, but an answer without a hash share
  // is trusted for kNoHashShareMemory before the server is asked again.
  std::string incomingHashShareByKey(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId);
  // Decrypts an incoming message with `hashShare`. When that fails while a "no hash share" answer
  // is trusted, the server is asked once more and a value found is used (and kept in `hashShare`).
  errs::Error decryptIncomingMsg(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                 std::string* hashShare, protocol::sdkws::MsgData* msg);

  // ---- the conversation from the server ----
  // The detail of one conversation as a local row; none (and no error) when the server answers
  // with nothing or another conversation. A blank space means the task's bound space.
  Result<std::optional<LocalConversation>> getConversationFromServer(const ccontext::ContextPtr& ctx,
                                                                     std::string_view spaceID,
                                                                     const std::string& convId, int32_t convType);
  // The server's row for the conversation of an incoming message; never fails (logged).
  std::optional<LocalConversation> fetchServerConversationForIncoming(const ccontext::ContextPtr& ctx,
                                                                      const LocalConversation* row);

  // ---- conversation update actions ----
  // Applies one UpdateConNode; posted through the event queue or called directly (command name,
  // caller and context may be empty; an empty caller is taken from `loc`). Failures are logged.
  void doUpdateConversation(const common::Cmd2Value& cmd, std::source_location loc = std::source_location::current());
  // Reports one conversation as changed (action "changed by keys") on this task, at once; an invalid
  // key reports an empty list.
  void reportConversationChanged(const msgConvKey& key, const ccontext::ContextPtr& ctx = nullptr,
                                 std::source_location loc = std::source_location::current());

  // ---- conversation rows and message lookups for the host (records in conv_lookups.h) ----
  // The list of the current space without the command conversation, pinned first then newest;
  // under the conversation-sync read lock.
  Result<std::vector<LocalConversation>> GetAllConversationList(const ccontext::ContextPtr& ctx);
  // Those that `keep` accepts (it may see only a row's identity and names; see the store's read).
  Result<std::vector<LocalConversation>> GetAllConversationList(const ccontext::ContextPtr& ctx,
                                                                const db_interface::DataBase::ConvRowFilter& keep);
  // Every row of the current space; under the read lock.
  Result<std::vector<LocalConversation>> GetAllConversations(const ccontext::ContextPtr& ctx);
  Result<std::vector<LocalConversation>> GetConversationListSplit(const ccontext::ContextPtr& ctx, int offset,
                                                                  int count) const;
  Result<LocalConversation> GetLocalConversation(const ccontext::ContextPtr& ctx, const std::string& convId,
                                                 int32_t convType) const;
  // The row of the first space holding the conversation; none (and no error) when no space does or
  // the store cannot look across spaces.
  Result<std::optional<LocalConversation>> GetLocalConversationAnySpace(const ccontext::ContextPtr& ctx,
                                                                        const std::string& convId,
                                                                        int32_t convType) const;
  // Rows of these conversation identifiers; missing ones are skipped.
  Result<std::vector<LocalConversation>> GetMultipleConversation(const ccontext::ContextPtr& ctx,
                                                                 const std::vector<std::string>& conversationIDs) const;
  // The stored row, else the server's, inserted once even when callers race.
  Result<LocalConversation> GetOneConversation(const ccontext::ContextPtr& ctx, int32_t convType,
                                               std::string_view convId);
  // GetOneConversation for the conversation types the engine can address; others are refused unseen.
  Result<LocalConversation> EnsureLocalConversation(const ccontext::ContextPtr& ctx, int32_t convType,
                                                    std::string_view convId);
  // Clears the preview, its time and the draft of one row, or of every row.
  errs::Error HideConversation(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId) const;
  errs::Error HideAllConversations(const ccontext::ContextPtr& ctx) const;
  errs::Error SetConversationDraft(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId,
                                   const std::string& text);
  // An empty text removes the draft; `report` tells the listener the conversation changed.
  errs::Error SetConversationDraftLocal(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId,
                                        const std::string& text, bool report);
  // Sends the settings to the server; the local row is left to the caller. Null: no settings.
  errs::Error SetConversation(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId,
                              const vymodel::SetConversationsReq* request);
  // Writes columns of one row; the key columns are refused. Nothing to do for no or empty columns.
  errs::Error PatchLocalConversationFields(const ccontext::ContextPtr& ctx, int32_t convType,
                                           std::string_view convId, const ColumnMap* fields);
  Result<int32_t> GetTotalUnreadMsgCount(const ccontext::ContextPtr& ctx) const;
  std::string GetAtAllTag() const;
  // Rows whose name matches, newest first, in the server's conversation form.
  Result<std::vector<param::Conversation>> SearchConversation(const ccontext::ContextPtr& ctx,
                                                              const std::string& keyword) const;
  errs::Error SaveBatchSendTask(const ccontext::ContextPtr& ctx, const model_struct::LocalBatchSendTask& task) const;
  Result<std::vector<model_struct::LocalBatchSendTask>> ListBatchSendTasks(const ccontext::ContextPtr& ctx,
                                                                          const std::string& spaceId,
                                                                          const std::string& nodeId) const;
  Result<model_struct::LocalBatchSendTask> GetBatchSendTask(const ccontext::ContextPtr& ctx,
                                                            const std::string& taskId) const;
  errs::Error DeleteBatchSendTask(const ccontext::ContextPtr& ctx, const std::string& taskId) const;
  // The named messages per conversation; what cannot be read is skipped (logged), so it never fails.
  FindMessageListCallback FindMessageList(const ccontext::ContextPtr& ctx,
                                          const std::vector<ConversationArgs>& args) const;
  // The newest stored message that can be a preview; none when there is none.
  Result<std::optional<sdk_struct::MsgStruct>> LatestActiveMsgStructByConv(const ccontext::ContextPtr& ctx,
                                                                           int32_t convType,
                                                                           std::string_view convId) const;
  // The same message for many conversations of the task's space, one store read per message table:
  // keyed by the asked (type, id); a conversation without one, with an invalid key or whose table
  // could not be read is left out (the reading error is logged).
  std::map<std::pair<int32_t, std::string>, sdk_struct::MsgStruct> LatestActiveMsgStructsByConvs(
      const ccontext::ContextPtr& ctx, const std::vector<std::pair<int32_t, std::string>>& convs) const;
  // Rebuilds a missing text preview from the stored messages through the event loop; never fails.
  void EnsureLatestMessagePreviewFromLocalLog(const ccontext::ContextPtr& ctx, int32_t convType,
                                              std::string_view convId);
  // Changes a message's local extension in place, in one store transaction (read, change, write,
  // preview copy), so writers of one message never lose each other's keys; reports the
  // conversation changed when its preview carried the message.
  Result<db_interface::LocalExChangeOutcome> MutateMessageLocalEx(const ccontext::ContextPtr& ctx, int32_t convType,
                                                                  std::string_view convId,
                                                                  const std::string& clientMsgID,
                                                                  const db_interface::LocalExChange& change);
  // Writes a message's local extension; the preview follows when it shows that message.
  errs::Error SetMessageLocalEx(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId,
                                const std::string& clientMsgID, const std::string& localEx);
  // Stores a single-chat message as sent between the two and posts it as the preview.
  Result<sdk_struct::MsgStruct> InsertSingleMessageToLocalStorage(const ccontext::ContextPtr& ctx,
                                                                  sdk_struct::MsgStruct msg,
                                                                  const std::string& recvID,
                                                                  const std::string& sendID);
  // The sender's fields, times, state and a new client message identifier of an outgoing message.
  errs::Error initBasicInfo(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg, int32_t msgFrom,
                            int32_t contentType) const;
  // The conversation's identifier in the current space; empty for an unsupported session type.
  std::string GetConversationIDBySessionType(std::string_view id, int32_t sessionType) const;
  std::string getConversationIDBySessionType(std::string_view id, int32_t sessionType) const;

  // ---- read marking (mark_conversation_read.cpp, mark_messages_read.cpp; records in read_marking.h) ----
  // Whole conversations are marked up to the read target: the larger of the newest stored display
  // sequence and the row's MaxUiSeq. A conversation without countable unread is a success with
  // nothing done. The conversation-sync lock is never held while the server is asked.
  //
  // The key normalised, then markConversationMessageAsRead.
  errs::Error MarkConversationMessageAsRead(const ccontext::ContextPtr& ctx, int32_t convType,
                                            std::string_view convId);
  // The server first (the types it keeps a read position for), then the row and the reports. A
  // server failure writes nothing; a failed row write is returned without reports.
  errs::Error markConversationMessageAsRead(const ccontext::ContextPtr& ctx, int32_t convType,
                                            const std::string& convId);
  // Every conversation of the current space with countable unread, in store order; the first
  // failure ends the run (those marked before it stay marked).
  errs::Error MarkAllConversationMessageAsRead(const ccontext::ContextPtr& ctx);
  // The row and the reports at once; the server is told afterwards on an executor task, with `ctx`,
  // whatever the type, and its failure is only logged. A failed row write posts nothing.
  errs::Error MarkConversationReadLocalThenNotify(const ccontext::ContextPtr& ctx, int32_t convType,
                                                  std::string_view convId);
  // Read receipts for chosen messages: the peers' unread ones with a server sequence go to the
  // server (1003), then they are marked in the store. The row's read position does not move.
  errs::Error MarkMessagesAsReadByMsgID(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId,
                                        const std::vector<std::string>& clientMsgIDs);
  errs::Error markMessagesAsReadByMsgID(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                        const std::vector<std::string>& clientMsgIDs);
  // The messages a receipt names: neither read nor sent by the user, and numbered by the server.
  asReadSelection getAsReadMsgMapAndList(const ccontext::ContextPtr& ctx, const std::vector<LocalChatLog>& msgs) const;
  // Request 1003; "not connected" before every other check, then the key, then the bound space.
  errs::Error markMsgAsRead2Server(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                   const std::vector<int64_t>& seqs);
  // The conversation-read route with the space bound to `ctx`; touches no engine state, so a
  // background post may outlive the engine.
  static errs::Error markConversationAsReadServer(const ccontext::ContextPtr& ctx, const std::string& convId,
                                                  int32_t convType, int64_t hasReadSeq);
  // Reports a read change on this task: the preview's message read (when `latestMsgRead`), the
  // conversation changed, then the total unread.
  void unreadChangeTrigger(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                           bool latestMsgRead);

  // ---- revoke, delete and clear (revoke_message.cpp, delete_messages.cpp, clear_messages.cpp) ----
  // The server hears first when the messages are known to it, and its refusal leaves everything
  // local as it was. Reports run on this task, in the space bound to `ctx`.
  //
  // The user's revoke: the key normalised, then revokeOneMessage.
  errs::Error RevokeMessage(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId,
                            const std::string& clientMsgID);
  // Waits for the server sequence, checks the sender (single chat) or the group role, asks the
  // server, then applies the revoke; a local failure after the server accepted is only logged.
  errs::Error revokeOneMessage(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                               const std::string& clientMsgID);
  // The stored message once it has a server sequence: at most five reads two seconds apart on the
  // engine's clock, each miss asking the syncer for the conversation.
  Result<LocalChatLog> waitForMessageSyncSeq(const ccontext::ContextPtr& ctx, int32_t convType,
                                             const std::string& convId, const std::string& clientMsgID);
  // The signed-in user owns or administers the group of the row.
  bool canForceRevokeOthersGroupMsg(const LocalConversation* row) const;
  static errs::Error revokeMessageFromServer(const ccontext::ContextPtr& ctx, int32_t convType,
                                             const std::string& convId, int64_t seq);
  // Who stands behind a revoke: the user, whose right was checked before the server was asked, or
  // a notice, whose revoker must be entitled to the stored message.
  enum class RevokeOrigin { User, Notice };
  // Applies a revoke to the message of the tips' sequence and tells the message listener. A notice
  // whose revoker is not entitled changes nothing, is logged and is no failure.
  errs::Error revokeMessage(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                            const protocol::sdkws::RevokeMsgTips& tips, RevokeOrigin origin);
  // In a single chat or a group: administrative tips, the message's own sender, or (group) the
  // owner or an administrator by the row's group relation; a group row without a relation leaves
  // it to the server. Other conversation types check nothing, as the user's revoke does not.
  Result<bool> noticeRevokerEntitled(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                     const protocol::sdkws::RevokeMsgTips& tips, const LocalChatLog& stored);

  // A message is deleted with status 4 and its row kept; a clear removes the rows (or marks them
  // all deleted) and empties the row's preview with one of the two row operations.
  using convRowOp = errs::Error (Conversation::*)(const ccontext::ContextPtr&, int32_t, const std::string&) const;
  errs::Error DeleteMessage(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId,
                            const std::string& clientMsgID);
  // The server's delete for a message it numbered and that did not fail, then the local one.
  errs::Error deleteMessage(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                            const std::string& clientMsgID);
  errs::Error DeleteMessageFromLocalStorage(const ccontext::ContextPtr& ctx, int32_t convType,
                                            std::string_view convId, const std::string& clientMsgID);
  // Server clear, then the local clear with the clear row (the first) or the reset row (the second).
  errs::Error ClearConversationAndDeleteAllMsg(const ccontext::ContextPtr& ctx, int32_t convType,
                                               std::string_view convId);
  errs::Error DeleteConversationAndDeleteAllMsg(const ccontext::ContextPtr& ctx, int32_t convType,
                                                std::string_view convId);
  // The local half of ClearConversationAndDeleteAllMsg alone: the read position still goes to the
  // server, the messages are removed and the row cleared with its self-clear sequences, so later
  // pulls keep the server's copies out.
  errs::Error ClearConversationLocalOnly(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId);
  // The row must be stored; the server's "record not found" (1004) is tolerated.
  errs::Error clearConversationFromLocalAndServer(const ccontext::ContextPtr& ctx, int32_t convType,
                                                  const std::string& convId, convRowOp rowOp);
  // The read position to the server, the messages removed (or marked deleted), the row operation.
  errs::Error clearConversationAndDeleteAllMsg(const ccontext::ContextPtr& ctx, int32_t convType,
                                               const std::string& convId, bool markDelete, convRowOp rowOp);
  // Tells the server the conversation is read up to its newest stored server sequence, if any.
  errs::Error getConversationMaxSeqAndSetHasRead(const ccontext::ContextPtr& ctx, int32_t convType,
                                                 const std::string& convId);
  static errs::Error setConversationHasReadSeq(const ccontext::ContextPtr& ctx, const std::string& convId,
                                               int32_t convType, int64_t hasReadSeq);
  // Server clear of all the user's messages, then every conversation cleared locally, rows removed.
  errs::Error DeleteAllMsgFromLocalAndServer(const ccontext::ContextPtr& ctx);
  // Every conversation cleared locally, messages kept with status 4.
  errs::Error DeleteAllMessageFromLocalStorage(const ccontext::ContextPtr& ctx);
  // A conversation that fails is logged and skipped.
  errs::Error deleteAllMsgFromLocal(const ccontext::ContextPtr& ctx, bool markDelete);
  // The row alone, id trimmed but not normalised; nothing for a blank id.
  errs::Error DeleteLocalConversation(const ccontext::ContextPtr& ctx, const std::string& convId, int32_t convType);
  // Messages removed and the row reset, locally only.
  errs::Error WipeConversationLocal(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId);
  // Records where a file message's file was saved; any other message is left as it is.
  errs::Error UpdateDownloadedFilePath(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId,
                                       const std::string& clientMsgID, const std::string& localPath);
  static errs::Error deleteMessagesFromServer(const ccontext::ContextPtr& ctx, int32_t convType,
                                              const std::string& convId, const std::vector<int64_t>& seqs);
  static errs::Error clearConversationMsgFromServer(const ccontext::ContextPtr& ctx, int32_t convType,
                                                    const std::string& convId);
  errs::Error deleteAllMessageFromServer(const ccontext::ContextPtr& ctx) const;

  // ---- sending messages (send_message.cpp, send_outcome.cpp, send_gate.cpp) ----
  // Queues the message for the send pipeline; only the queueing error comes back ("send task
  // queue full"), the outcome reaches the send callback of the context. `offlinePush` may be null.
  errs::Error SendMessage(const ccontext::ContextPtr& ctx, const sdk_struct::MsgStruct& msg, const std::string& recvID,
                          const std::string& groupID, const protocol::sdkws::OfflinePushInfo* offlinePush,
                          bool onlineOnly);
  // The same without upload rules (media already on the server or never uploaded).
  errs::Error SendMessageNotOss(const ccontext::ContextPtr& ctx, const sdk_struct::MsgStruct& msg,
                                const std::string& recvID, const std::string& groupID,
                                const protocol::sdkws::OfflinePushInfo* offlinePush, bool onlineOnly);
  // Stores the message as sending (status 1, one sending-table row) so the host can show it.
  errs::Error EnsureLocalSendingMessage(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg,
                                        const std::string& recvID, const std::string& groupID);
  // Turns a copy that is still sending into a failed one; reports nothing. True when it did.
  bool MarkSendingFailedIfPresent(const ccontext::ContextPtr& ctx, const sdk_struct::MsgStruct* msg);
  // Request 1001 and the use of its answer: the server's identifiers and time, or its changed
  // message (stored over the copy), and status 2 in `msg`.
  errs::Error sendMsg(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg, const protocol::sdkws::MsgData& body,
                      protocol::msg::SendMsgResp* resp);

  // ---- the folder pages' store (pass-throughs; 10006 "database not ready" without a store) ----
  Result<int64_t> CountFolderConvRelationsLaterThanOnLock(const ccontext::ContextPtr& ctx,
                                                          const std::string& folderId,
                                                          const model_struct::LocalFolderVisibleConvEntry& anchor) const;
  Result<int64_t> CountFolderConvRelationsOnLock(const ccontext::ContextPtr& ctx, const std::string& folderId) const;
  errs::Error DeleteFolderConvRelationOnLock(const ccontext::ContextPtr& ctx, const std::string& folderId,
                                             const std::string& convId, int32_t convType) const;
  errs::Error DeleteFolderConvRelationsByConvOnLock(const ccontext::ContextPtr& ctx, const std::string& convId,
                                                    int32_t convType) const;
  Result<std::optional<model_struct::LocalFolderVisibleConvEntry>> FindFolderConvRelationOnLock(
      const ccontext::ContextPtr& ctx, const std::string& folderId, const std::string& convId,
      int32_t convType) const;
  Result<std::optional<model_struct::LocalFolderVisibleConvEntry>> FindFolderConvRelationTailOnLock(
      const ccontext::ContextPtr& ctx, const std::string& folderId) const;
  Result<std::vector<model_struct::LocalFolderVisibleConvEntry>> ListFolderConvRelationTailOnLock(
      const ccontext::ContextPtr& ctx, const std::string& folderId, int32_t limit) const;
  Result<int32_t> GetFolderConvUnreadCountOnLock(const ccontext::ContextPtr& ctx, const std::string& folderId) const;
  Result<bool> HasFolderConvPageStoreOnLock(const ccontext::ContextPtr& ctx, const std::string& spaceId,
                                            const std::string& folderId) const;
  Result<std::vector<model_struct::LocalFolderVisibleConvEntry>> ListFolderConvRelationsLaterThanOnLock(
      const ccontext::ContextPtr& ctx, const std::string& folderId,
      const model_struct::LocalFolderVisibleConvEntry& anchor, int32_t limit) const;
  Result<std::vector<model_struct::LocalFolderVisibleConvEntry>> ListFolderConvRelationsOnLock(
      const ccontext::ContextPtr& ctx, const std::string& folderId, int32_t limit) const;
  errs::Error ReplaceFolderConvRelationsOnLock(const ccontext::ContextPtr& ctx, const std::string& folderId,
                                               const std::vector<model_struct::LocalFolderVisibleConvEntry>& entries) const;
  errs::Error UpsertFolderConvRelationOnLock(const ccontext::ContextPtr& ctx,
                                             const model_struct::LocalFolderVisibleConvEntry& entry) const;
  Result<size_t> UpsertFolderConvRelationsOnLock(
      const ccontext::ContextPtr& ctx, const std::vector<model_struct::LocalFolderVisibleConvEntry>& entries) const;
  db_interface::FolderMergeWritten WriteFolderMergeOnLock(
      const ccontext::ContextPtr& ctx, const std::vector<model_struct::LocalFolderVisibleConvEntry>& entries,
      const std::vector<model_struct::LocalFolderConvPageState>& states) const;
  Result<std::optional<model_struct::LocalFolderConvPageState>> GetFolderConvPageStateOnLock(
      const ccontext::ContextPtr& ctx, const std::string& spaceId, const std::string& folderId) const;
  errs::Error SaveFolderConvPageStateOnLock(const ccontext::ContextPtr& ctx,
                                            const model_struct::LocalFolderConvPageState& state) const;
  Result<std::map<std::string, int32_t>> SumCountableUnreadBySpace(const ccontext::ContextPtr& ctx) const;

  // ---- message builders (create_message*.cpp): the record of a message before it is sent ----
  // Each fills the basic fields (initBasicInfo) and one element; none sets the receiver, group,
  // session type or space, and nothing is stored. Only the file message of a relative path, the
  // merged messages and the face set Content (the element's JSON).
  Result<sdk_struct::MsgStruct> CreateTextMessage(const ccontext::ContextPtr& ctx, const std::string& text) const;
  Result<sdk_struct::MsgStruct> CreateAdvancedTextMessage(const ccontext::ContextPtr& ctx, const std::string& text,
                                                          const std::vector<sdk_struct::MessageEntity>& entities) const;
  // An empty text fails, and so do more than 10 mentioned users (10002). `quote` may be null.
  Result<sdk_struct::MsgStruct> CreateTextAtMessage(const ccontext::ContextPtr& ctx, const std::string& text,
                                                    const std::vector<std::string>& atUserIDs,
                                                    const std::vector<sdk_struct::AtInfo>& atUsersInfo,
                                                    const sdk_struct::MsgStruct* quote) const;
  Result<sdk_struct::MsgStruct> CreateLocationMessage(const ccontext::ContextPtr& ctx, const std::string& title,
                                                      const std::string& description, double longitude,
                                                      double latitude) const;
  Result<sdk_struct::MsgStruct> CreateCustomMessage(const ccontext::ContextPtr& ctx, const std::string& data,
                                                    const std::string& extension, const std::string& description) const;
  Result<sdk_struct::MsgStruct> CreateCardMessage(const ccontext::ContextPtr& ctx,
                                                  const sdk_struct::CardElem& card) const;
  // Objects uploaded beforehand: the records are copied; a blank object id falls back to the
  // upload id (trimmed), and upload ids are left out.
  Result<sdk_struct::MsgStruct> CreateImageMessageByURL(const ccontext::ContextPtr& ctx, const std::string& sourcePath,
                                                        const sdk_struct::PictureBaseInfo& source,
                                                        const sdk_struct::PictureBaseInfo& big,
                                                        const sdk_struct::PictureBaseInfo& snapshot) const;
  Result<sdk_struct::MsgStruct> CreateSoundMessageByURL(const ccontext::ContextPtr& ctx,
                                                        const sdk_struct::SoundBaseInfo& sound) const;
  Result<sdk_struct::MsgStruct> CreateVideoMessageByURL(const ccontext::ContextPtr& ctx,
                                                        const sdk_struct::VideoBaseInfo& video) const;
  Result<sdk_struct::MsgStruct> CreateFileMessageByURL(const ccontext::ContextPtr& ctx,
                                                       const sdk_struct::FileBaseInfo& file) const;
  // Local files by full path: each source is first copied to FileTmpPath(source, DataDir()); the
  // message names the source, not the copy.
  Result<sdk_struct::MsgStruct> CreateImageMessageFromFullPath(const ccontext::ContextPtr& ctx,
                                                               const std::string& imagePath) const;
  Result<sdk_struct::MsgStruct> CreateSoundMessageFromFullPath(const ccontext::ContextPtr& ctx,
                                                               const std::string& soundPath, int64_t duration) const;
  // An empty snapshot path: a video without snapshot.
  Result<sdk_struct::MsgStruct> CreateVideoMessageFromFullPath(const ccontext::ContextPtr& ctx,
                                                               const std::string& videoPath,
                                                               const std::string& videoType, int64_t duration,
                                                               const std::string& snapshotPath) const;
  Result<sdk_struct::MsgStruct> CreateFileMessageFromFullPath(const ccontext::ContextPtr& ctx,
                                                              const std::string& filePath,
                                                              const std::string& fileName) const;
  // Local files by a path inside the data directory; a path leading outside it is refused (10002).
  Result<sdk_struct::MsgStruct> CreateImageMessage(const ccontext::ContextPtr& ctx, const std::string& imagePath) const;
  Result<sdk_struct::MsgStruct> CreateSoundMessage(const ccontext::ContextPtr& ctx, const std::string& soundPath,
                                                   int64_t duration) const;
  Result<sdk_struct::MsgStruct> CreateVideoMessage(const ccontext::ContextPtr& ctx, const std::string& videoPath,
                                                   const std::string& videoType, int64_t duration,
                                                   const std::string& snapshotPath) const;
  Result<sdk_struct::MsgStruct> CreateFileMessage(const ccontext::ContextPtr& ctx, const std::string& filePath,
                                                  const std::string& fileName) const;
  Result<sdk_struct::MsgStruct> CreateMergerMessage(const ccontext::ContextPtr& ctx,
                                                    const std::vector<sdk_struct::MsgStruct>& messages,
                                                    const std::string& title,
                                                    const std::vector<std::string>& summaries) const;
  Result<sdk_struct::MsgStruct> CreateFaceMessage(const ccontext::ContextPtr& ctx, int64_t index,
                                                  const std::string& data) const;
  // Renews a sent message in place for sending again (new id, times and sender; server sequence 0,
  // status 2; content, elements and addressing kept) and returns it; other statuses fail.
  Result<sdk_struct::MsgStruct> CreateForwardMessage(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg) const;

  // ---- typing (typing.cpp) ----
  // Sends the own typing (focus) or stopped signal for a conversation, once per state within the
  // tracker's send memory.
  errs::Error ChangeInputStates(const ccontext::ContextPtr& ctx, const std::string& conversationID, bool focus);
  // One typing message with this tip to a single-chat peer, whatever was sent before.
  errs::Error TypingStatusUpdate(const ccontext::ContextPtr& ctx, const std::string& recvID, const std::string& tip);
  // The user's platforms currently typing in the conversation, ascending.
  std::vector<int32_t> GetInputStates(const std::string& conversationID, const std::string& userID) const;

  // ---- the event loop and incoming batches (event_loop.cpp, do_msg_new*.cpp) ----
  // Starts the event loop on a thread named "<tag>-evloop"; it ends when `ctx` ends or the handle
  // is stopped (its destructor stops and joins). The engine is kept alive by the loop.
  static std::unique_ptr<common::LoopThread> StartEventLoop(const std::shared_ptr<Conversation>& engine,
                                                            const ccontext::ContextPtr& ctx,
                                                            std::string_view threadTag);
  // Handles one command of the event queue completely; only the event loop calls it.
  void Work(common::Cmd2Value cmd);
  // One notification of the engine's own range; failures are logged.
  void DoNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg);
  // Reports the store's total unread count to the conversation listener; always empty.
  errs::Error OnTotalUnreadMessageCountChanged(const ccontext::ContextPtr& ctx,
                                               std::source_location loc = std::source_location::current());
  // ---- inbound storage: stored-message batches, revokes, special states, history pulls ----
  // (inbound_storage.h holds the records and constants these use.)
  // Messages of several conversations, grouped by conversation.
  using MsgBatch = std::map<msgConvKey, std::vector<LocalChatLog>>;

  // One batch insert per conversation, one insert per row when that fails; never fails.
  errs::Error batchInsertMessageList(const ccontext::ContextPtr& ctx, MsgBatch& batch);
  // Writes the given fields of stored rows and keeps each conversation's preview in step; the
  // first row that cannot be written ends the run with "BatchUpdateMessageList failed".
  errs::Error batchUpdateMessageList(const ccontext::ContextPtr& ctx, MsgBatch* batch);
  // The preview falls back to the newest visible message, else to `preview` shown deleted.
  void rebaseHiddenLatestPreview(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                 sdk_struct::MsgStruct* preview);

  // A revoke command (a command message, or a revoke notice from the system); only a failed status
  // write is returned.
  errs::Error applyRevokeCommand(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                 const protocol::sdkws::MsgData& msg);
  std::optional<LocalChatLog> findRevokedLocal(const ccontext::ContextPtr& ctx, int32_t convType,
                                               const std::string& convId, const revokeCommandDetail& detail);
  // Status 6 (the sender or nobody revoked) or 7, the revoke time in the local extension, then the
  // preview rebuilt. Nothing for no row.
  errs::Error applyRevokeStatus(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                const LocalChatLog* row, std::string_view revoker, int64_t revokeTime);
  void rewriteLastMsgIfRevoked(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                               const LocalChatLog* revoked);
  // A revoke notice (2101): commands go to applyRevokeCommand.
  errs::Error doRevokeMsg(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg);
  // A delete notice (2102).
  errs::Error doDeleteMsgs(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg);

  // Special states ("delete", "partRead", "allRead") and the peer's read level of messages.
  void applySpecialStatusIfLocal(const ccontext::ContextPtr& ctx, std::string_view space, const std::string& convId,
                                 int32_t convType, const std::string& msgId, const std::string& state);
  errs::Error ApplyPeerRead(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                            const std::string& msgId, int16_t level);
  errs::Error applyPeerReadByMsgId(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                   const std::string& msgId, int16_t level);
  void applySpecialStatusOverlay(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                 std::vector<LocalChatLog>* rows);
  void applyLocalDeleteBeforeUpdate(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                    std::vector<LocalChatLog>* rows);
  // Status 4, unread counts and preview brought along, OnMsgDeleted; nothing for a message that is
  // already deleted.
  errs::Error deleteMessageFromLocal(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                     const std::string& clientMsgID);

  // History pulls. Each entry maps an opaque conversation identifier to its pulled page; only the
  // messages of that conversation are stored. Updated rows leave `working`.
  void pullMessageIntoTable(const ccontext::ContextPtr& ctx, std::map<std::string, protocol::sdkws::PullMsgs>& pulled,
                            std::vector<LocalChatLog>* working);
  // Turns a row that cannot be stored as it is into a hidden placeholder with a fresh identifier.
  void handleExceptionMessages(const ccontext::ContextPtr& ctx, const LocalChatLog* earlier, LocalChatLog* row);
  // Fills empty sender names and avatars of single-chat rows; gives the own rows, then the others'.
  std::vector<LocalChatLog> faceURLAndNicknameHandle(const ccontext::ContextPtr& ctx, std::vector<LocalChatLog> own,
                                                     std::vector<LocalChatLog> others, int32_t convType,
                                                     const std::string& convId);
  // The page over the long connection (1002), within kWsPullDeadline.
  Result<api::PullMsgResultResp> pullHistoryByWS(const ccontext::ContextPtr& ctx, const api::PullMsgResultReq& req);
  // One history page from the server: the HTTP route, and over the long connection when that
  // fails (logged "HTTP pull_msg_result failed, fallback WS wantUi"). Nothing is stored.
  Result<api::PullMsgResultResp> pullMsgResultWithFallback(const ccontext::ContextPtr& ctx,
                                                           const api::PullMsgResultReq& req);

  // ---- history pages (history_paging.cpp; records in history_page.h) ----
  // A page of stored messages around a start point, holes repaired from the server on the way;
  // oldest first in both directions. A first page (no start message) forgets both end-sequence
  // memories of its view. Store errors end the page; failed pulls do not.
  Result<GetAdvancedHistoryMessageListCallback> GetAdvancedHistoryMessageList(
      const ccontext::ContextPtr& ctx, const GetAdvancedHistoryMessageListParams& req);
  Result<GetAdvancedHistoryMessageListCallback> GetAdvancedHistoryMessageListReverse(
      const ccontext::ContextPtr& ctx, const GetAdvancedHistoryMessageListParams& req);
  Result<GetAdvancedHistoryMessageListCallback> getAdvancedHistoryMessageList(
      const ccontext::ContextPtr& ctx, const GetAdvancedHistoryMessageListParams& req, bool newer);
  // A page from the store only; no memory is touched and the server is never asked.
  Result<GetAdvancedHistoryMessageListCallback> GetLocalHistoryMessageList(
      const ccontext::ContextPtr& ctx, const GetAdvancedHistoryMessageListParams& req, bool newer);
  // One server page beyond the exclusive cursor `startSeq`, stored and returned; IsEnd when the
  // server has no more. Bad arguments answer an empty page and send nothing.
  Result<GetAdvancedHistoryMessageListCallback> PullHistoryPageByCursor(const ccontext::ContextPtr& ctx,
                                                                        int32_t convType, const std::string& convId,
                                                                        bool newer, int64_t startSeq, int count);
  // Makes sure the messages below `cursorSeq` (the anchor is cursorSeq - 1) are stored.
  errs::Error EnsureHistoryAnchorLocal(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                       int64_t cursorSeq, int count);
  // The exclusive (sequence, send time) cursor just above the conversation's newest message.
  std::pair<int64_t, int64_t> HistoryFirstPageCursor(const ccontext::ContextPtr& ctx, int32_t convType,
                                                     const std::string& convId, int64_t seq);
  std::pair<int64_t, int64_t> raiseFirstPageExclusiveCursor(const ccontext::ContextPtr& ctx, int32_t convType,
                                                            const std::string& convId, int64_t seq,
                                                            int64_t sendTime);
  int64_t HistoryPullMinSeq(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId);
  // The row's MaxTSeq (0 when unreadable) and the highest stored sequence, with the error of the
  // latter's read beside the values.
  historyWatermark HistoryWatermark(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId);
  // HistoryWatermark and the stored messages at `seq`, at `belowSeq` and at the newest known
  // sequence, in one store read (sequences below 1 ask for nothing).
  historyCursorRead HistoryCursorRead(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                      int64_t seq, int64_t belowSeq);
  // None when the message has burnt out.
  Result<std::optional<sdk_struct::MsgStruct>> GetMsgStructBySeq(const ccontext::ContextPtr& ctx, int32_t convType,
                                                                 const std::string& convId, int64_t seq);
  Result<std::string> GetClientMsgIDBySeq(const ccontext::ContextPtr& ctx, int32_t convType,
                                          const std::string& convId, int64_t seq);
  // Stored rows as host messages, in order; private messages past their burn time are dropped.
  static std::vector<sdk_struct::MsgStruct> LocalChatLog2MsgStruct(const std::vector<LocalChatLog>& rows);
  static std::vector<sdk_struct::MsgStruct> LocalChatLog2MsgStruct(std::vector<LocalChatLog>&& rows);
  // Fills the page direction's end-sequence memory at the start message when it is empty.
  errs::Error handleEndSeq(const ccontext::ContextPtr& ctx, const historyPageArgs& page, const LocalChatLog& start);
  // The store read of a page: up to 100 rows beyond the start point in the page's direction.
  Result<std::vector<LocalChatLog>> readHistoryRows(const ccontext::ContextPtr& ctx, const historyPageArgs& page,
                                                    int limit);
  // readHistoryRows for a store-only page; from a start message, its place read with the rows.
  Result<std::vector<LocalChatLog>> readLocalPageRows(const ccontext::ContextPtr& ctx, const historyPageArgs& page,
                                                      int limit);
  // The store read, the three sequence checks, and the end sequence offered to the memory.
  Result<std::vector<LocalChatLog>> fetchMessagesWithGapCheck(const ccontext::ContextPtr& ctx,
                                                              const historyPageArgs& page,
                                                              GetAdvancedHistoryMessageListCallback* result);

  // ---- local message search (local_search.cpp; records in local_search.h) ----
  // Drops the keywords that are empty once blanks are trimmed (the others stay as given), then
  // searchLocalMessages.
  Result<SearchLocalMessagesCallback> SearchLocalMessages(const ccontext::ContextPtr& ctx,
                                                          const SearchLocalMessagesParams& params);
  // One conversation (paged) or all of them (one message and the hit count per conversation),
  // the conversations with the newest last message first. Forgets the history end sequences of
  // view 1. A call whose context ends answers the cancellation, never a shorter list.
  Result<SearchLocalMessagesCallback> searchLocalMessages(const ccontext::ContextPtr& ctx,
                                                          const SearchLocalMessagesParams& params);
  // The matches in every conversation of the current space but the command conversation, at most
  // kSearchConversationsAtOnce store queries at a time; each conversation's rows come as one block,
  // newest first, the blocks in the order their queries ended. A conversation whose query fails
  // is logged and left out while the context lives; once it is done no further query starts and
  // the cancellation is answered.
  Result<std::vector<LocalChatLog>> searchMessageByContentTypeAndKeyword(
      const ccontext::ContextPtr& ctx, const std::vector<int32_t>& contentTypes,
      const std::vector<std::string>& senders, const std::vector<std::string>& keywords, int32_t matchType,
      int64_t start, int64_t end);

  // ---- sequence checks of a history page (history_checks.cpp; records in history_page.h) ----
  // Each works on the page's working list (newest first for older pages, oldest first for newer
  // ones), may pull, store and merge missing messages into it (at most kHistoryMergeCap rows) and
  // may set `result->IsEnd`. A failed pull is logged ("history wantUi pull failed") and changes
  // nothing. No engine lock is taken.
  //
  // Holes between the list's own sequences. Returns the page's start sequence as the list held it
  // before any pull: its lowest sequence for a newer page, its highest for an older one (0 when no
  // row has one).
  int64_t validateAndFillInternalGaps(const ccontext::ContextPtr& ctx, const historyPageArgs& page,
                                      std::vector<LocalChatLog>* list,
                                      GetAdvancedHistoryMessageListCallback* result);
  // A hole between the previous page of the same view (the far end its direction's memory holds)
  // and `thisStartSeq`; nothing when the memory holds none.
  void validateAndFillInterBlockGaps(const ccontext::ContextPtr& ctx, int64_t thisStartSeq,
                                     const historyPageArgs& page, std::vector<LocalChatLog>* list,
                                     GetAdvancedHistoryMessageListCallback* result);
  // The page's far end: pulls when a short page stops before the pull floor (older) or the server
  // maximum (newer), or an older page is the newest stored part while the server knows newer
  // messages; otherwise settles IsEnd.
  void validateAndFillEndBlockContinuity(const ccontext::ContextPtr& ctx, const historyPageArgs& page,
                                         std::vector<LocalChatLog>* list,
                                         GetAdvancedHistoryMessageListCallback* result);
  // The decision of the end check; it may set IsEnd but never pulls.
  endBlockVerdict checkEndBlock(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                bool newer, int viewType, int count, const std::vector<LocalChatLog>& list,
                                GetAdvancedHistoryMessageListCallback* result);
  // The list is the newest stored part (its highest sequence is the local maximum) and the server
  // knows newer messages; false on any store error.
  bool shouldFetchNewerHistoryGap(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                                  const std::vector<LocalChatLog>& list);
  // An older list has a stored row below its lowest sequence; always false for a newer list.
  bool localHasOlderThanPage(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                             bool newer, const std::vector<LocalChatLog>& list);
  // A stored row is older than the stored row with this sequence; false without a store, for a
  // sequence of 1 or less, an invalid key or a sequence not stored.
  bool hasLocalMsgBeforeSeq(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId,
                            int64_t seq);
  // The server maximum: the row's MaxTSeq, else the max-seq recorder's value (a row that cannot be
  // read is logged "Failed to get conversation").
  int64_t getConversationMaxSeq(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId);
  // The same for the conversation of a pushed list, read on the syncer's thread before the list
  // is forwarded; a conversation not stored yet is no warning. 0 when nothing is known.
  int64_t pushedConversationMaxSeq(const ccontext::ContextPtr& ctx,
                                   const std::vector<protocol::sdkws::MsgData>& msgs) const;
  // The pull floor: one above the highest of the join and clear sequences, 1 when none (or no row).
  int64_t getConversationMinSeq(const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId);
  // Pulls one page into the list: asks for the wanted visible count not held yet (or
  // kHistoryDefaultWantUi), stores the answer (pullMessageIntoTable), keeps the list rows' local
  // extensions on pulled rows of the same client id and merges. Returns whether the server has
  // more; an error means it may. A start time of 0 is refused with "not connected" while the
  // long connection is down, before anything is sent. The pull starts at `cursor`, else where
  // historyWantUiCursor says.
  Result<bool> fetchHistoryPageWantUi(const ccontext::ContextPtr& ctx, const historyPageArgs& page,
                                      std::vector<LocalChatLog>* list,
                                      const historyCursor* cursor = nullptr);

  // Self-commands: the account's commands from its other devices, folded into special states.
  void maybeFillSelfCmdBeforeApply(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                                   const std::vector<protocol::sdkws::MsgData>& msgs);
  void maybeSyncSelfCmdAfterPull(const ccontext::ContextPtr& ctx, const std::vector<vymodel::ConvVO>& list);
  void applySelfCmdSyncIfNeeded(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                                const sdk_struct::MsgStruct& msg);
  void applySelfCmdFromPullMsg(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                               const protocol::sdkws::MsgData& msg);
  void syncSelfCmdIfAheadOnLock(const ccontext::ContextPtr& ctx);
  void syncSelfCmdIfAhead(const ccontext::ContextPtr& ctx);
  void pullSelfCmdFromLatest(const ccontext::ContextPtr& ctx, const std::string& conversationID, int64_t target);
  void pullSelfCmdNewer(const ccontext::ContextPtr& ctx, const std::string& conversationID, int64_t applied,
                        int64_t target);
  Result<api::PullMsgResultResp> pullSelfCmdWantUiPage(const ccontext::ContextPtr& ctx,
                                                       const std::string& conversationID, int64_t start,
                                                       std::string_view direction);
  void foldSelfCmdPullPage(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                           const api::PullMsgResultResp* page);
  void foldSelfCmdPayload(const ccontext::ContextPtr& ctx, std::string_view space, const std::string& convId,
                          int32_t convType, const std::string& msgId, const std::string& operation, int64_t srcSeq);
  std::string selfCmdWatermarkEntity(const ccontext::ContextPtr& ctx) const;
  selfCmdState selfCmdSyncState(const ccontext::ContextPtr& ctx) const;
  void saveSelfCmdAppliedSeq(const ccontext::ContextPtr& ctx, int64_t seq);
  int64_t selfCmdMaxTSeq(const ccontext::ContextPtr& ctx) const;
  std::string selfCmdConversationID() const;
  bool isSelfCmdConversationID(std::string_view id) const;
  // The sign-in context that ends the detached catch-ups; Background until set.
  void SetSignInContext(ccontext::ContextPtr ctx);
  // Waits for every detached catch-up started so far; the sign-in context has ended them first.
  void JoinSelfCmdCatchUps();
  // The engine's own threads name themselves "<tag>-<role>"; the tag comes from the creator.
  void SetThreadTag(std::string tag);

  // Pulled conversations: merged under the conversation-sync lock; returns the removed ones with
  // the error that ended the merge, if any.
  std::pair<std::vector<vymodel::ConvIdentity>, errs::Error> ApplyPullConversations(
      const ccontext::ContextPtr& ctx, const std::vector<vymodel::ConvVO>& list);
  errs::Error SaveConvBaseline(const ccontext::ContextPtr& ctx, std::string_view space, int64_t baseline);
  Result<bool> upsertPullConversation(const ccontext::ContextPtr& ctx, LocalConversation* row);
  Result<std::vector<LocalConversation>> purgeLeakedSelfC2C(const ccontext::ContextPtr& ctx,
                                                            std::vector<vymodel::ConvIdentity>* removed);

 private:
  Conversation(std::shared_ptr<interaction::LongConnMgr> longConnMgr, common::CmdQueuePtr msgSyncerCh,
               common::CmdQueuePtr conversationEventQueue, std::shared_ptr<relation::Relation> relation,
               std::shared_ptr<group::Group> group, std::shared_ptr<user::User> user, ConversationOptions options);

  void convActLatestMsg(const ccontext::ContextPtr& ctx, const common::UpdateConNode& node);
  void convActTotalUnread(const ccontext::ContextPtr& ctx);
  void convActFaceNickname(const ccontext::ContextPtr& ctx, const common::UpdateConNode& node);
  void convActLatestMsgRead(const ccontext::ContextPtr& ctx, const common::UpdateConNode& node);
  void convActChangedByKeys(const ccontext::ContextPtr& ctx, const common::UpdateConNode& node);

  // event loop (event_loop.cpp)
  void syncFlag(const common::Cmd2Value& cmd);
  void syncData(const common::Cmd2Value& cmd);
  void doNotificationManager(const common::Cmd2Value& cmd);
  errs::Error doNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg);
  errs::Error DoConversationChangedNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg);
  errs::Error DoConversationIsPrivateChangedNotification(const ccontext::ContextPtr& ctx,
                                                         const protocol::sdkws::MsgData& msg);
  errs::Error doBusinessNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg);
  // incoming batches (do_msg_new*.cpp)
  void doMsgNew(const common::Cmd2Value& cmd);

  // the send pipeline (send_message.cpp, send_outcome.cpp, send_gate.cpp)
  using SendOptions = std::map<std::string, bool>;
  std::expected<sdk_struct::MsgStruct, errs::Error> sendMessage(const ccontext::ContextPtr& ctx,
                                                                sdk_struct::MsgStruct* msg, const std::string& recvID,
                                                                const std::string& groupID,
                                                                const protocol::sdkws::OfflinePushInfo* offlinePush,
                                                                bool onlineOnly);
  std::expected<sdk_struct::MsgStruct, errs::Error> sendMessageNotOss(
      const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg, const std::string& recvID,
      const std::string& groupID, const protocol::sdkws::OfflinePushInfo* offlinePush, bool onlineOnly);
  // One of the two send pipelines above, run by a send worker on the task's own copy of the message.
  using SendPipeline = std::expected<sdk_struct::MsgStruct, errs::Error> (Conversation::*)(
      const ccontext::ContextPtr&, sdk_struct::MsgStruct*, const std::string&, const std::string&,
      const protocol::sdkws::OfflinePushInfo*, bool);
  errs::Error submitSend(const ccontext::ContextPtr& ctx, const sdk_struct::MsgStruct& msg, SendPipeline pipeline,
                         const std::string& recvID, const std::string& groupID,
                         const protocol::sdkws::OfflinePushInfo* offlinePush, bool onlineOnly);
  errs::Error checkID(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg, const std::string& recvID,
                      const std::string& groupID, LocalConversation* conv);
  errs::Error beginSend(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg, const std::string& recvID,
                        const std::string& groupID, LocalConversation* conv);
  errs::Error ensureLocalSending(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg, LocalConversation* conv);
  errs::Error updateMessageKeepLocalEx(const ccontext::ContextPtr& ctx, const sdk_struct::MsgStruct& msg,
                                       const LocalConversation& conv);
  // The content gate of the pipeline; an upload rule that fails runs the failure outcome first.
  errs::Error sendContentGate(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg,
                              const LocalConversation& conv, bool onlineOnly);
  errs::Error requirePlatformUpload(const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg,
                                    const LocalConversation& conv, std::string_view kind, bool onlineOnly);
  std::expected<sdk_struct::MsgStruct, errs::Error> sendMessageToServer(
      const ccontext::ContextPtr& ctx, sdk_struct::MsgStruct* msg, LocalConversation conv, SendOptions options,
      const protocol::sdkws::OfflinePushInfo* offlinePush, bool onlineOnly);
  // Whether an unanswered send went through (lost_answer.h): the sent copy (the stored one the
  // server pushed back, or the server's identifiers and send time from its history) or none when
  // the server does not hold it or could not be asked within kLostAnswerConfirmWait; a store read
  // error as it is.
  Result<std::optional<LocalChatLog>> confirmLostAnswer(const ccontext::ContextPtr& ctx, const LocalConversation& conv,
                                                        const std::string& clientMsgID);
  // The server's copy of the message among the conversation's messages newer than its highest
  // stored sequence, paged until found, the end or `deadline`; none when not found.
  Result<std::optional<protocol::sdkws::MsgData>> findFiledCopy(const ccontext::ContextPtr& ctx,
                                                                const LocalConversation& conv,
                                                                const std::string& clientMsgID,
                                                                timer::TimePoint deadline);
  // The outcome of one attempt: the stored status, the sending-table row and action 1.
  void updateMsgStatusAndTriggerConversation(const ccontext::ContextPtr& ctx, const std::string& clientMsgID,
                                             const std::string& serverMsgID, int64_t sendTime, int32_t status,
                                             sdk_struct::MsgStruct* msg, LocalConversation conv, bool onlineOnly);
  // Its parts: the status write (before a success is reported), and the rest (after).
  void writeSendStatus(const ccontext::ContextPtr& ctx, const std::string& clientMsgID, const std::string& serverMsgID,
                       int64_t sendTime, int32_t status, sdk_struct::MsgStruct* msg, const LocalConversation& conv);
  void finishSendOutcome(const ccontext::ContextPtr& ctx, const sdk_struct::MsgStruct& msg, LocalConversation conv);

  // The server's hash share for the row, stored on it; `none` tells a successful answer whose
  // record has no hash share apart from a failure.
  std::string askHashShare(const ccontext::ContextPtr& ctx, LocalConversation* row, bool* none);
  bool noHashShareTrusted(const std::string& conversationID);
  void rememberNoHashShare(const std::string& conversationID);
  void forgetNoHashShare(const std::string& conversationID);

  std::shared_ptr<interaction::LongConnMgr> longConnMgr_;
  std::shared_ptr<db_interface::DataBase> db_;
  omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnConversationListener> conversationListener_;
  omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnAdvancedMsgListener> msgListener_;
  omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnCustomBusinessListener> businessListener_;
  common::CmdQueuePtr msgSyncerCh_;
  common::CmdQueuePtr conversationEventQueue_;
  std::string loginUserID_;
  int32_t platform_ = 0;
  std::string dataDir_;
  std::shared_ptr<relation::Relation> relation_;
  std::shared_ptr<group::Group> group_;
  std::shared_ptr<user::User> user_;
  MaxSeqRecorder maxSeqRecorder_;
  cache::ConversationSeqContextCache messagePullForwardEndSeqMap_;
  cache::ConversationSeqContextCache messagePullReverseEndSeqMap_;
  std::atomic<int> progress_{0};
  std::shared_mutex conversationSyncMutex_;
  std::mutex selfCmdSyncMu_;
  timer::TimePoint startTime_{};
  std::unique_ptr<typing> typing_;
  std::shared_ptr<messageSender> sender_;
  std::once_flag senderOnce_;
  MessageSenderFactory newSender_;
  TeardownRegistrar addTeardownHook_;

  mutable std::mutex selfMu_;  // guards the avatar reference and the peer-read hook
  SelfSenderAvatar selfSenderAvatar_;
  PeerReadAppliedHook onPeerReadApplied_;

  const std::shared_ptr<timer::Clock> clock_;
  std::mutex noHashShareMu_;
  std::map<std::string, timer::TimePoint> noHashShareSince_;  // conversation identifier → answer time

  // Inbound storage: the sign-in context and the detached self-command catch-ups.
  mutable std::mutex catchUpMu_;
  ccontext::ContextPtr signInCtx_;
  std::vector<std::thread> catchUps_;
  std::string threadTag_;
};

}  // namespace pc::conversation_msg
