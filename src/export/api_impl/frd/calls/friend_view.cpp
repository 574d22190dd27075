/*
 * Turns friend memory items into the records the host shows and sends them as OnFrdListChanged
 * events. The upsert and delete emitters filter their input and build a FriendListChange;
 * emitFriendList, which also takes ready-made changes such as a reset, writes it as JSON and hands
 * it to the listener. Node ids come from the instance's selected node when the event is built,
 * while the space is the one the caller names.
 */
#include "export/api_impl/frd/calls/friend_view.h"

#include "compat/systemcfg/systemcfg.h"
#include "export/api_impl/core/platform_session/core_bound/core_bound.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::friends {
namespace {

// Both lists are optional, so an event can leave one unset, which is not the same as sending it
// empty.
struct FriendListChangedRecord {
  std::string op;
  std::string nodeId;
  std::string spaceId;
  std::optional<std::vector<vymodel::ShowFrdInfo>> friends;
  std::optional<std::vector<std::string>> deletedAccountIds;
  bool hasMore = false;
  PC_JSONX_FIELDS(FriendListChangedRecord, PC_JX(op), PC_JX(nodeId), PC_JX(spaceId), PC_JX(friends),
                  PC_JX(deletedAccountIds), PC_JX(hasMore))
};

std::string friendShowName(const vymodel::ShowFrdInfo& view) {
  // The remark comes first, then the nickname, then the account id, so there is a name even for a
  // bare row. Only emptiness is tested: a remark of one blank is kept as the shown name, and ""
  // with the nickname "Li" gives "Li".
  if (!view.remark.empty()) return view.remark;
  if (!view.accountFriendName.empty()) return view.accountFriendName;
  return view.accountFriendId;
}

}  // namespace

std::vector<vymodel::ShowFrdInfo> friendItemsToShow(const CoreInstance& inst, std::string_view nodeId,
                                                    const std::vector<friendMemItem>& items) {
  const std::string node = text::Trimmed(nodeId);
  std::vector<vymodel::ShowFrdInfo> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    // An item without an account id is left out, so the result can be shorter than the input.
    if (item.AccountId.empty()) continue;
    vymodel::ShowFrdInfo view;
    view.nodeId = node;
    view.spaceId = item.SpaceId;
    view.accountFriendId = item.AccountId;
    view.accountFriendName = item.Nickname;
    view.accountFriendAvatar = item.Avatar;
    view.remark = item.Remark;
    // Reads the remark, name and id from the view, so it has to come after those three are filled
    // in.
    view.showName = friendShowName(view);
    view.roleMarkShow = systemcfg::HasRoleMark(node, item.SpaceId, item.AccountId);
    platform_session::enrichShowFrdInfoFromRelation(&inst, view);
    out.push_back(std::move(view));
  }
  return out;
}

std::string friendListChangedPayload(std::string_view nodeId, const FriendListChange& change) {
  FriendListChangedRecord rec;
  rec.op = std::string(change.op);
  rec.nodeId = text::Trimmed(nodeId);
  rec.spaceId = change.spaceId;
  rec.friends = change.friends;
  rec.deletedAccountIds = change.deletedAccountIds;
  rec.hasMore = change.hasMore;
  return jsonx::Write(rec);
}

void emitFriendList(CoreInstance& inst, std::string_view tId, const FriendListChange& change) {
  auto self = inst.weak_from_this().lock();
  if (!self) return;
  std::string payload = friendListChangedPayload(inst.selectNodeId(), change);
  // Keeps the payload a JSON object even when writing the record gave no text.
  if (payload.empty()) payload = "{}";
  // The callback owns copies of the payload and the tId, because it may run after this function
  // has returned and the caller's view is gone.
  listener::emitListener(self, "OnFrdListChanged", payload,
                         [payload, tId = std::string(tId)](const listener::ListenerPtr& l) {
                           if (l) l->OnFrdListChanged(payload, tId);
                         });
}

void emitFriendUpsert(CoreInstance& inst, std::string_view tId, std::string_view spaceId,
                      const std::vector<friendMemItem>& items, bool hasMore, bool evenEmpty) {
  std::vector<friendMemItem> live;
  for (const auto& item : items) {
    if (friendRowLive(item)) live.push_back(item);
  }
  // Of three items with one not live, two are sent; with none live the event is dropped, unless
  // evenEmpty asks for it, as the failed pulls do to answer a waiting host.
  if (live.empty() && !evenEmpty) return;
  emitFriendList(inst, tId,
                 {kFriendOpUpsert, std::string(spaceId), friendItemsToShow(inst, inst.selectNodeId(), live), {}, hasMore});
}

void emitFriendDelete(CoreInstance& inst, std::string_view tId, std::string_view spaceId,
                      const std::vector<std::string>& accountIds, bool hasMore) {
  std::vector<std::string> ids;
  for (const auto& id : accountIds) {
    // Ids are trimmed and blank ones dropped: " a1 " and "" become the single id "a1", and when
    // nothing is left no event goes out.
    if (std::string trimmed = text::Trimmed(id); !trimmed.empty()) ids.push_back(std::move(trimmed));
  }
  if (ids.empty()) return;
  emitFriendList(inst, tId, {kFriendOpDelete, std::string(spaceId), {}, std::move(ids), hasMore});
}

}  // namespace pc::api_impl::friends
