/*
 * Keeps the account's own face per space consistent between the joined-space record, the
 * instance's memory, the signed-in slot and the host. Faces are read out of the record by the load
 * functions, and applyVisibleMemberFace is where a face takes effect: it remembers it, writes a
 * "main" face to the slot, and for the shown space refreshes the sender fields and emits the
 * event. applyPulledJoinedMemberFace feeds it from the record, and ensureMainMemberSlot first
 * fetches that record when the slot has no face. State on the instance is touched under its lock,
 * which is released before slot writes and host events.
 */
#include "export/api_impl/space/face/space_face.h"

#include <mutex>
#include <shared_mutex>

#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/core/instance/account_json.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "export/api_impl/space/joined/joined_list.h"
#include "export/api_impl/space/joined/space_edits.h"
#include "export/api_impl/space/langs/space_langs.h"
#include "tools/text/text.h"

namespace pc::api_impl::space_face {
namespace {

using joined_space::Json;
constexpr std::string_view kFaceMainSpace = "main";
constexpr std::string_view kFaceModule = "space_face";

// A missing key and a value that is not text both give an empty string, so a malformed record
// cannot make get() throw.
std::string faceTextMember(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The caller holds inst.mu, shared or exclusive. A blank selection counts as "main", so the result
// is never empty.
std::string shownSpaceLocked(const CoreInstance& inst) {
  std::string shown = text::Trimmed(inst.spaceId);
  return shown.empty() ? std::string(kFaceMainSpace) : shown;
}

// Filled by position: found, avatar, nickname, version. That differs from the order in
// spaceSelfFace, where the nickname comes first.
core::SelfSpaceFace asSelfSpaceFace(const spaceSelfFace& face, bool found) {
  return core::SelfSpaceFace{found, face.avatar, face.nickname, face.version};
}

}  // namespace

spaceSelfFace faceFromMemberMap(const Json& member) {
  spaceSelfFace face;
  if (!member.is_object()) return face;
  face.nickname = text::Trimmed(faceTextMember(member, "nickname"));
  // Only the nickname is trimmed; the avatar parts are taken as stored. The object id is left
  // empty, and a missing or malformed avatar leaves the whole reference empty.
  if (auto avatar = member.find("avatar"); avatar != member.end() && avatar->is_object()) {
    face.avatar.providerId = faceTextMember(*avatar, "providerId");
    face.avatar.objectKey = faceTextMember(*avatar, "objectKey");
  }
  if (auto version = member.find("version"); version != member.end()) face.version = joined_space::joinedSpaceInt64(*version);
  return face;
}

core::SelfSpaceFace loadJoinedSpaceMemberFace(std::string_view nodeId, std::string_view accountId,
                                              std::string_view spaceId) {
  const auto record = joined_space::loadJoinedSpaceMemberRecord(nodeId, accountId, spaceId);
  if (!record.found) return {};
  return asSelfSpaceFace(record.member ? faceFromMemberMap(*record.member) : spaceSelfFace{}, true);
}

core::SelfSpaceFace joinedSpaceMemberFace(CoreInstance& inst, const std::string& spaceId) {
  std::string account;
  {
    // The lock covers only the reading of the account and ends with this block, before
    // selectNodeId is called. A std::shared_mutex must not be locked again by a thread that
    // already holds it, so keep instance calls outside.
    std::shared_lock lock(inst.mu);
    if (inst.accountCacheValue) account = text::Trimmed(inst.accountCacheValue->Info.accountId);
    if (account.empty()) account = text::Trimmed(inst.accountID);
  }
  return loadJoinedSpaceMemberFace(inst.selectNodeId(), account, spaceId);
}

void rememberFaceLocked(CoreInstance& inst, const std::string& spaceId, const std::string& nickname,
                        const vymodel::AvatarRef& avatar, int64_t version) {
  const std::string id = text::Trimmed(spaceId);
  // The nickname is trimmed before the emptiness test, so one made of blanks counts as none. An
  // empty face returns early and leaves the space's earlier entry in place; it does not erase it.
  spaceSelfFace face{text::Trimmed(nickname), avatar, version};
  if (id.empty() || face.isEmpty()) return;
  inst.spaceFaces[id] = std::move(face);
}

std::string currentSpaceFacePayload(const std::string& spaceId, const std::string& nickname,
                                    const vymodel::AvatarRef& avatar) {
  std::string space = text::Trimmed(spaceId);
  if (space.empty()) space = std::string(kFaceMainSpace);
  Json avatarMap = Json::object();
  if (!avatar.objectId.empty()) avatarMap["objectId"] = avatar.objectId;
  avatarMap["providerId"] = avatar.providerId;
  avatarMap["objectKey"] = avatar.objectKey;
  const Json event{{"action", "space_member_face_changed"},
                   {"spaceId", space},
                   {"payload", Json{{"nickname", text::Trimmed(nickname)}, {"avatar", std::move(avatarMap)}}}};
  try {
    return event.dump();
  } catch (const Json::exception&) {
    return {};  // text that is not UTF-8: the event is dropped
  }
}

// The version is accepted but unnamed, because the event payload carries no version.
void emitCurrentSpaceFace(CoreInstance& inst, const std::string& spaceId, const std::string& nickname,
                          const vymodel::AvatarRef& avatar, int64_t) {
  std::shared_ptr<core::listenerBridge> bridge;
  {
    // The bridge is copied under the lock and used after it is released, so a listener that calls
    // back into the instance does not meet a lock held here. The copy also keeps the bridge alive
    // during the emit.
    std::shared_lock lock(inst.mu);
    bridge = inst.bridge;
  }
  if (!bridge) return;
  std::string payload = currentSpaceFacePayload(spaceId, nickname, avatar);
  if (payload.empty()) {
    inst.LogW("", kFaceModule, "space member face event not encodable spaceId=%v", spaceId);
    return;
  }
  bridge->emit("OnJoinedSpaceChanged", std::move(payload));
}

void applyVisibleMemberFace(CoreInstance& inst, const std::string& spaceId, const std::string& accountId,
                            const std::string& nickname, const vymodel::AvatarRef& avatar, int64_t version,
                            bool emit) {
  const std::string space = text::Trimmed(spaceId);
  std::string account = text::Trimmed(accountId);
  std::string target;
  bool current = false;
  {
    // Exclusive because both spaceFaces and the cached account are written. The shown space is
    // read under the same lock, so the decision whether the face is current matches the state it
    // is stored into.
    std::unique_lock lock(inst.mu);
    const std::string shown = shownSpaceLocked(inst);
    // With "s1" shown, a blank space becomes "s1" and is current. "main" stays "main" and is not
    // current, so it is remembered and written to the slot, but the sender fields and the host are
    // left alone.
    target = space.empty() ? shown : space;
    current = target == shown;
    rememberFaceLocked(inst, target, nickname, avatar, version);
    if (account.empty()) account = text::Trimmed(inst.accountID);
    const std::string nick = text::Trimmed(nickname);
    if (current && inst.accountCacheValue && !nick.empty()) {
      const std::string cached = text::Trimmed(inst.accountCacheValue->Info.accountId);
      // Only two known and different account ids block the update; when either is blank, the face
      // is taken to belong to the cached account.
      if (cached.empty() || account.empty() || cached == account) {
        inst.accountCacheValue->HasModifyNick = core::inferHasModifyNick(inst.accountCacheValue->Info.accountNo, nick);
      }
    }
  }
  if (target == kFaceMainSpace && !account.empty()) {
    session_persist::writeMainMemberFaceToSlot(account, nickname, avatar);
  }
  if (!current) return;
  // Runs after the face was remembered and before the host is told, so a host reacting to the
  // event comes after the sender refresh.
  inst.syncSelfSenderAvatar();
  if (emit) emitCurrentSpaceFace(inst, target, nickname, avatar, version);
}

bool applyPulledJoinedMemberFace(CoreInstance& inst, const std::string& spaceId) {
  const std::string space = text::Trimmed(spaceId);
  if (space.empty()) return false;
  const std::string account = text::Trimmed(inst.loginUserID());
  const auto record = joined_space::loadJoinedSpaceMemberRecord(inst.selectNodeId(), account, space);
  // Stricter than loadJoinedSpaceMemberFace, which reports a space without a member record as
  // found with an empty face. Here that case applies nothing, so an empty face does not replace a
  // known one.
  if (!record.found || !record.member) return false;
  const spaceSelfFace face = faceFromMemberMap(*record.member);
  applyVisibleMemberFace(inst, space, account, face.nickname, face.avatar, face.version, true);
  if (space == inst.uiSpaceId() && inst.getAccountCache()) {
    auto langs = record.member->find("translateLangs");
    space_langs::setSpaceTranslateLangs(
        inst, space,
        langs == record.member->end() ? std::vector<core::TranslateLang>{}
                                      : space_langs::parseTranslateLangsFromAny(*langs));
    inst.LogI("", kFaceModule, "joined space watermark apply spaceMember spaceId=%v", space);
  }
  return true;
}

void applyLocalMainMemberFaceToSlot(CoreInstance& inst, std::string_view nodeId, std::string_view accountId) {
  std::string node = text::Trimmed(nodeId);
  if (node.empty()) node = inst.selectNodeId();
  std::string account = text::Trimmed(accountId);
  if (account.empty()) account = text::Trimmed(inst.loginUserID());
  if (account.empty()) return;
  const core::SelfSpaceFace face = loadJoinedSpaceMemberFace(node, account, kFaceMainSpace);
  // A record with neither nickname nor avatar is not written, so it cannot blank out a face the
  // slot already has.
  if (text::IsBlank(face.nickname) && face.avatar.IsEmpty()) return;
  session_persist::writeMainMemberFaceToSlot(account, face.nickname, face.avatar);
}

void ensureMainMemberSlot(CoreInstance& inst, const std::string& accessToken) {
  if (text::IsBlank(accessToken)) return;
  const std::string account = text::Trimmed(inst.loginUserID());
  if (auto stored = session_persist::loginedAccountSnapshot(account)) {
    // Either part is enough: a slot with an avatar but no nickname counts as filled and causes no
    // fetch.
    if (!text::IsBlank(stored->Nickname) || !stored->Avatar.IsEmpty()) return;
  }
  const std::string node = inst.selectNodeId();
  if (node.empty() || account.empty()) return;
  // The fetch takes a shared pointer; an instance without a shared owner ends here, before any
  // request.
  auto self = inst.weak_from_this().lock();
  if (!self) return;
  auto answer = conv_watermark::fetchJoinedSpaceByIds(self, {std::string(kFaceMainSpace)});
  if (!answer) {
    inst.LogW("", kFaceModule, "ensure main member slot fetch failed err=%v", answer.error());
    return;
  }
  const joined_space::JoinedSpacesById fetched = joined_space::decodeJoinedSpaceByIdsJSON(*answer);
  if (!fetched.hasMain || fetched.main.is_null()) return;
  const Json main = joined_space::normalizeJoinedMain(fetched.main);
  // Through the slot's record lock: a list merged meanwhile is kept.
  joined_space::updateJoinedSpaceSnapshot(node, account, [&](joined_space::JoinedSpaceSnapshot& snap) {
    snap.main = main;
    return true;
  });
  // Must follow the save above: applyPulledJoinedMemberFace reads the face back from the record,
  // so run earlier it would find no member or apply the older one.
  space_langs::hydrateSpaceTranslateLangsFromJoinedMain(inst, main);
  (void)applyPulledJoinedMemberFace(inst, std::string(kFaceMainSpace));
}

}  // namespace pc::api_impl::space_face
