/*
 * Builds and tears down the engine and gives access to the state that others install in it.
 * NewConversation is the way in; the constructor takes over the shared modules and queues, fills
 * in default options and makes the typing tracker, while the message sender waits for the first
 * getSender. The avatar and the peer-read hook share one mutex, so they can change while the
 * engine runs. Listener getters are called without that mutex. Teardown stops typing first, then
 * closes the sender, then waits for the catch-up threads.
 */
#include "internal/conversation_msg/conversation.h"

#include "internal/conversation_msg/typing.h"

namespace pc::conversation_msg {

std::shared_ptr<Conversation> Conversation::NewConversation(std::shared_ptr<interaction::LongConnMgr> longConnMgr,
                                                            common::CmdQueuePtr msgSyncerCh,
                                                            common::CmdQueuePtr conversationEventQueue,
                                                            std::shared_ptr<relation::Relation> relation,
                                                            std::shared_ptr<group::Group> group,
                                                            std::shared_ptr<user::User> user,
                                                            ConversationOptions options) {
  // Uses plain new because std::make_shared cannot reach the private constructor.
  return std::shared_ptr<Conversation>(new Conversation(std::move(longConnMgr), std::move(msgSyncerCh),
                                                        std::move(conversationEventQueue), std::move(relation),
                                                        std::move(group), std::move(user), std::move(options)));
}

Conversation::Conversation(std::shared_ptr<interaction::LongConnMgr> longConnMgr, common::CmdQueuePtr msgSyncerCh,
                           common::CmdQueuePtr conversationEventQueue, std::shared_ptr<relation::Relation> relation,
                           std::shared_ptr<group::Group> group, std::shared_ptr<user::User> user,
                           ConversationOptions options)
    : longConnMgr_(std::move(longConnMgr)),
      msgSyncerCh_(std::move(msgSyncerCh)),
      conversationEventQueue_(std::move(conversationEventQueue)),
      relation_(std::move(relation)),
      group_(std::move(group)),
      user_(std::move(user)),
      newSender_(options.newSender ? std::move(options.newSender) : MessageSenderFactory(newMessageSender)),
      clock_(options.clock ? std::move(options.clock) : timer::DefaultClock()) {
  // Made in the body, after the member initialisers, because the tracker receives the engine
  // itself.
  typing_ = newTyping(*this);
}

// Out of line: the header only declares the long-connection manager and the modules. A send worker
// holds the engine for its task, so this runs only between tasks; a detached catch-up still
// running holds the engine and ends with the sign-in context.
Conversation::~Conversation() {
  // The typing sweeps use the engine's store and listener: they end before any member goes.
  if (typing_) typing_->Stop();
  // Reads the member directly: getSender would create a sender during teardown if nothing had been
  // sent.
  if (sender_) sender_->CloseFromEngine(*this);
  // Destroying a std::thread that is still joinable ends the process, so the threads are joined
  // before their vector goes.
  JoinSelfCmdCatchUps();
}

void Conversation::AddTeardownHook(std::string name, std::function<void()> hook) const {
  // Without a registrar the hook is dropped and will not run.
  if (addTeardownHook_) addTeardownHook_(std::move(name), std::move(hook));
}

void Conversation::SetSelfSenderAvatar(std::string providerId, std::string objectKey) {
  std::lock_guard lock(selfMu_);
  // Both parts are replaced under one lock, so a reader cannot see the provider of one avatar with
  // the key of another.
  selfSenderAvatar_ = {std::move(providerId), std::move(objectKey)};
}

SelfSenderAvatar Conversation::GetSelfSenderAvatar() const {
  std::lock_guard lock(selfMu_);
  return selfSenderAvatar_;
}

void Conversation::SetOnPeerReadApplied(PeerReadAppliedHook hook) {
  std::lock_guard lock(selfMu_);
  onPeerReadApplied_ = std::move(hook);
}

// Returns a copy, so the caller runs the hook after the lock is released. A hook run under this
// non-recursive mutex would deadlock if it called back into these accessors.
PeerReadAppliedHook Conversation::OnPeerReadApplied() const {
  std::lock_guard lock(selfMu_);
  return onPeerReadApplied_;
}

std::shared_ptr<omb_rix_sdk_callback::OnConversationListener> Conversation::ConversationListener() const {
  return conversationListener_ ? conversationListener_() : nullptr;
}

std::shared_ptr<omb_rix_sdk_callback::OnAdvancedMsgListener> Conversation::MsgListener() const {
  return msgListener_ ? msgListener_() : nullptr;
}

std::shared_ptr<omb_rix_sdk_callback::OnCustomBusinessListener> Conversation::BusinessListener() const {
  return businessListener_ ? businessListener_() : nullptr;
}

std::shared_ptr<messageSender> Conversation::getSender() {
  // Concurrent first callers wait here until the sender is stored. If the factory throws, the flag
  // stays unset and the next call tries again.
  std::call_once(senderOnce_, [this] { sender_ = newSender_(*this); });
  return sender_;
}

}  // namespace pc::conversation_msg
