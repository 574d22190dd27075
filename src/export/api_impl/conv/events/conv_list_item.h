// A local conversation row as the host's list item, for one instance: its keys, show name and
// avatar, unread number, order time, and the one-line preview of the latest message, decrypted with
// the conversation's hash share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/ids.h"
#include "export/api_impl/conv/events/conv_item_preview.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "pkg/db/model_struct/local_store_tables.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::conv_events {

// The row's space trimmed, else the current space.
std::string convSpaceOf(const core::CoreInstance& inst, const model_struct::LocalConversation& row);
// Whether the row is the conversation the host has open.
bool isEnterConversation(const core::CoreInstance& inst, const model_struct::LocalConversation& row);
// The trimmed friend remark of an account in the selected space's relation cache; "" when none.
std::string localFriendRemark(const core::CoreInstance* inst, std::string_view accountId);

// The account avatar of the selected space's relation cache; empty when none.
vymodel::AvatarRef relationAccountAvatar(const core::CoreInstance& inst, std::string_view accountId);
// The row's avatar, else a single chat's peer avatar from the relation cache, else empty.
vymodel::AvatarRef resolveAggregatedConvAvatar(const core::CoreInstance& inst,
                                               const model_struct::LocalConversation* row);

// The one-line preview of a message of the conversation, with the sender's name in front of a
// peer's message; "" without a message. Lets the sender profiles see the message first.
std::string msgStructPreviewTextForLogin(core::CoreInstance& inst, int32_t convType, std::string_view convId,
                                         std::string_view showName, const sdk_struct::MsgStruct* msg);

// The stored hash share of the conversation in the space `ctx` is bound to; "" without a signed-in
// engine database, for a blank id or when the row cannot be read.
std::string localHashShare(const core::CoreInstance& inst, const ccontext::ContextPtr& ctx, int32_t convType,
                           std::string_view convId);

// What the items of one page or report share: each conversation's hash share and group relation
// taken from the row the page already read from the store, so that no item reads its conversation
// row again. Only for rows just read from the store; made fresh per page.
class ListItemCache {
 public:
  // The share of the row as read by the page; remembered once per conversation.
  const std::string& hashShareOf(std::string_view uniqueId, const model_struct::LocalConversation& row);
  // Reads the newest stored message of every row's conversation at once (one read per message
  // table of each space), so that no item reads its own. Nothing unless the engine is signed in.
  void readLatestMessages(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                          const std::vector<model_struct::LocalConversation>& rows);
  // Those messages; none when they were not read.
  const LatestMsgsRead* latestMessages() const { return latest_ ? &*latest_ : nullptr; }

 private:
  std::unordered_map<std::string, std::string> shares_;
  std::optional<LatestMsgsRead> latest_;
};

// The list item of the row; none for the own-command conversation and for a row without an id.
// After the row's own fields and stored preview, later steps win: the newest local message, the
// input restriction, the group fields, the mention tags, and the draft of a conversation not open.
std::optional<nlohmann::ordered_json> localConversationToListItem(core::CoreInstance& inst,
                                                                  const ccontext::ContextPtr& ctx, std::string_view tId,
                                                                  std::string_view nodeId,
                                                                  const model_struct::LocalConversation& row,
                                                                  ListItemCache* cache = nullptr);

}  // namespace pc::api_impl::conv_events
