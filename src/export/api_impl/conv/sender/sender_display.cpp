/*
 * Picks the name, avatar and role shown beside a message by trying sources in a fixed order and
 * returning the first usable one. Name and avatar end with the account's own face, asked for
 * through the core, where lookupSelfSpaceMemberFace below is registered. That lookup reads the
 * instance's faces first and the installed joined-space function second. While a SelfFacePerPage
 * is open, its results stay in a map of the calling thread, which therefore needs no lock.
 */
#include "export/api_impl/conv/sender/sender_display.h"

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "export/api_impl/conv/sender/sender_profiles.h"
#include "export/api_impl/core/instance/relation_cache_reads.h"
#include "export/api_impl/grp/relation/group_roles.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_sender {
namespace {


// Guards the function object behind joinedFaceFn, both when it is replaced and when it is copied.
std::mutex g_joinedFaceMu;
// Never destroyed: engine threads may look a face up while the process exits.
JoinedSpaceMemberFaceFn& joinedFaceFn() {
  static auto* fn = new JoinedSpaceMemberFaceFn();
  return *fn;
}

core::SelfSpaceFace joinedSpaceMemberFace(const std::string& nodeId, const std::string& accountId,
                                          const std::string& spaceId) {
  // Copied under the lock and called after its release, so a slow lookup does not hold up other
  // threads, and the function may itself install another.
  JoinedSpaceMemberFaceFn fn;
  {
    std::lock_guard lock(g_joinedFaceMu);
    fn = joinedFaceFn();
  }
  return fn ? fn(nodeId, accountId, spaceId) : core::SelfSpaceFace{};
}

// The faces looked up under the open SelfFacePerPage, by instance and trimmed space.
using PageFaces = std::map<std::pair<const core::CoreInstance*, std::string>, core::SelfSpaceFace, std::less<>>;
// No value means no scope is open; an empty map means one is open but nothing has been looked up
// yet. The instance pointer serves only as a key and is not followed.
thread_local std::optional<PageFaces> t_pageFaces;

// Expects a trimmed space. The shared lock ends before the joined-space function is called, so
// that function may lock the instance itself.
core::SelfSpaceFace readSelfSpaceMemberFace(core::CoreInstance& inst, const std::string& space) {
  {
    std::shared_lock lock(inst.mu);
    if (auto it = inst.spaceFaces.find(space); it != inst.spaceFaces.end()) {
      return core::SelfSpaceFace{true, it->second.avatar, it->second.nickname, it->second.version};
    }
  }
  return joinedSpaceMemberFace(inst.selectNodeId(), text::Trimmed(inst.loginUserID()), space);
}

bool fromOther(std::string_view loginUserId, const sdk_struct::MsgStruct& msg) {
  return !msg.SendID.empty() && msg.SendID != loginUserId;
}
// A blank id on either side is never the account itself, so two blanks do not match.
bool fromSelf(std::string_view loginUserId, const sdk_struct::MsgStruct& msg) {
  const std::string sender = text::Trimmed(msg.SendID);
  const std::string self = text::Trimmed(loginUserId);
  return !sender.empty() && !self.empty() && sender == self;
}

}  // namespace

// Applies to later lookups; one that has already copied the old function finishes with it. An
// empty function brings back the answer that no face is found.
void SetJoinedSpaceMemberFace(JoinedSpaceMemberFaceFn fn) {
  std::lock_guard lock(g_joinedFaceMu);
  joinedFaceFn() = std::move(fn);
}

std::string resolveConvSenderDisplayName(core::CoreInstance* inst, std::string_view loginUserId, int32_t convType,
                                         std::string_view convId, const sdk_struct::MsgStruct* msg) {
  if (!msg) return {};
  const bool other = fromOther(loginUserId, *msg);
  // Read once but used at two ranks: the remark comes before everything else, the account nick
  // only after the message's own name. It is not read for the account's own messages.
  const auto cached = inst && other ? core::relationAccount(*inst, msg->SendID) : std::nullopt;
  if (cached) {
    if (std::string remark = text::Trimmed(cached->remark); !remark.empty()) return remark;
  }
  if (convType == kConvGroup) {
    const auto profile = lookupConvSenderProfile(inst, msgSpaceIdForSender(inst, *msg), convId, kConvGroup, msg->SendID);
    // Returned without trimming, as upsertConvSenderProfile trims a nick before it keeps it.
    if (profile && !text::IsBlank(profile->nick)) return profile->nick;
  }
  if (std::string own = text::Trimmed(msg->SenderNickname); !own.empty()) return own;
  if (cached) {
    if (std::string nick = text::Trimmed(cached->accountNick); !nick.empty()) return nick;
  }
  if (inst && fromSelf(loginUserId, *msg)) {
    const core::SelfSpaceFace face = core::lookupSelfSpaceMemberFace(*inst, msgSpaceIdForSender(inst, *msg));
    if (face.found) return text::Trimmed(face.nickname);
  }
  return {};
}

// Unlike the name, the avatar is not sought in the relation cache. A profile that is found but has
// an empty avatar does not end the search: one that knows only a nick still lets the message's
// avatar through, and after that the own face.
vymodel::AvatarRef resolveConvSenderAvatar(core::CoreInstance* inst, std::string_view loginUserId, int32_t convType,
                                           std::string_view convId, const sdk_struct::MsgStruct* msg) {
  if (!msg) return {};
  if (convType == kConvGroup) {
    const auto profile = lookupConvSenderProfile(inst, msgSpaceIdForSender(inst, *msg), convId, kConvGroup,
                                                 text::TrimSpace(msg->SendID));
    if (profile && !profile->avatar.IsEmpty()) return profile->avatar;
  }
  vymodel::AvatarRef own;
  own.providerId = msg->ProviderId;
  own.objectKey = msg->ObjectKey;
  if (!own.IsEmpty()) return own;
  if (inst && fromSelf(loginUserId, *msg)) {
    const core::SelfSpaceFace face = core::lookupSelfSpaceMemberFace(*inst, msgSpaceIdForSender(inst, *msg));
    if (face.found && !face.avatar.IsEmpty()) return face.avatar;
  }
  return {};
}

int32_t resolveConvSenderGroupRole(core::CoreInstance* inst, int32_t convType, std::string_view groupId,
                                   std::string_view senderId) {
  if (convType != kConvGroup) return 0;
  const std::string group = text::Trimmed(groupId);
  const std::string sender = text::Trimmed(senderId);
  // A missing instance also gives 20, so within a group these early exits never answer 0.
  if (group.empty() || sender.empty() || !inst) return 20;
  return group_relation::resolveAccountRoleFromConvStaff(*inst, ccontext::Context::Background(), group, std::nullopt,
                                                         sender)
      .role;
}

core::SelfSpaceFace lookupSelfSpaceMemberFace(core::CoreInstance& inst, const std::string& spaceId) {
  std::string space = text::Trimmed(spaceId);
  // Filled in before the page key is made, so a blank space and the id of the shown space share
  // one entry.
  if (space.empty()) space = inst.uiSpaceId();
  if (!t_pageFaces) return readSelfSpaceMemberFace(inst, space);
  auto key = std::make_pair(static_cast<const core::CoreInstance*>(&inst), std::move(space));
  auto it = t_pageFaces->find(key);
  if (it == t_pageFaces->end()) {
    // A face that was not found is kept too, so a miss is not looked up again within the page.
    core::SelfSpaceFace face = readSelfSpaceMemberFace(inst, key.second);
    it = t_pageFaces->emplace(std::move(key), std::move(face)).first;
  }
  return it->second;
}

// The first scope on a thread creates the map and owns it. A nested one finds it there, leaves
// owns_ false and shares the faces; its end leaves the map in place for the outer scope.
SelfFacePerPage::SelfFacePerPage() : owns_(!t_pageFaces) {
  if (owns_) t_pageFaces.emplace();
}

// Clears the map of the thread it runs on, so a scope has to end on the thread that opened it.
SelfFacePerPage::~SelfFacePerPage() {
  if (owns_) t_pageFaces.reset();
}

}  // namespace pc::api_impl::conv_sender
