/*
 * Turns name and avatar changes into column writes on the local group conversation row. An info
 * patch goes to the writer as it is, while a fetched profile is first reduced to such a patch. The
 * writer reads the row, keeps the columns that differ and patches those. The display notice
 * follows only a write that succeeded, so the same values arriving twice notify once.
 * syncOmbrixGroupInfoEx puts an engine sync of the group in front of this.
 */
#include "export/api_impl/grp/conv/group_profile_patch.h"

#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/grp/conv/group_engine.h"
#include "export/api_impl/grp/conv/local_group_conv.h"
#include "pkg/db/model_struct/avatar_ref.h"
#include "tools/text/text.h"

namespace pc::api_impl::group_conv {
namespace {

using nlohmann::json;

// A missing, non-text or blank name comes back empty, which the callers take as no name in the
// patch; a patch therefore cannot clear a stored name.
std::string patchGroupName(const json& patch) {
  if (!patch.is_object()) return "";
  auto it = patch.find("groupName");
  if (it == patch.end() || !it->is_string()) return "";
  return text::Trimmed(it->get_ref<const std::string&>());
}

// Writes the differing columns of an existing row; `onFailure` names the failure's log line.
// True when something was written.
bool writeProfileColumns(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, const std::string& groupId,
                         const json& patch, const char* failureLine) {
  auto conv = groupConversationModuleOf(inst);
  // False stands for no session, no row, no difference and a failed write alike: the callers only
  // need to know whether there is something new to show.
  if (!inst.userCtx || !conv) return false;
  auto row = conv->GetLocalConversation(ctx, groupId, kGroupConvType);
  if (!row) return false;
  const db_interface::ColumnMap columns = localGroupConvProfileDiffFields(*row, patch);
  if (columns.empty()) return false;
  if (auto err = conv->PatchLocalConversationFields(ctx, kGroupConvType, groupId, &columns)) {
    inst.LogW(ccontext::OperationID(ctx.get()), kGroupLogModule, failureLine, err, groupId);
    return false;
  }
  return true;
}

}  // namespace

std::optional<vymodel::AvatarRef> patchAvatarRef(const json& patch) {
  if (!patch.is_object()) return std::nullopt;
  auto it = patch.find("avatar");
  if (it == patch.end() || !it->is_object()) return std::nullopt;
  vymodel::AvatarRef ref = platform_json::parseAvatarObjectFromAccountFields(*it);
  if (ref.IsEmpty()) return std::nullopt;
  return ref;
}

db_interface::ColumnMap localGroupConvProfileDiffFields(const model_struct::LocalConversation& row, const json& patch) {
  db_interface::ColumnMap columns;
  const std::string name = patchGroupName(patch);
  // With "Team" in the row, a patch name of " Team " trims to the same text and adds no column,
  // while " Team B " is written as "Team B".
  if (!name.empty() && name != text::TrimSpace(row.ShowName)) columns[kColShowName] = name;
  if (auto avatar = patchAvatarRef(patch)) {
    const model_struct::AvatarRef stored = model_struct::ParseAvatarJSON(row.Avatar);
    const std::string provider = text::Trimmed(avatar->providerId);
    const std::string key = text::Trimmed(avatar->objectKey);
    // The object id takes no part in the comparison but is written along with the other two,
    // because the column holds all three as one JSON text. Stored p1/k1 against a patch of p1/k2
    // rewrites the whole text.
    if (provider != stored.ProviderId || key != stored.ObjectKey) {
      columns[kColAvatar] = model_struct::AvatarJSON({text::Trimmed(avatar->objectId), provider, key});
    }
  }
  return columns;
}

std::optional<json> groupProfileToConvPatch(const json& profile) {
  json patch = json::object();
  const std::string name = platform_json::mapString(profile, {"groupName"});
  if (!name.empty()) patch["groupName"] = name;
  const vymodel::AvatarRef avatar = platform_json::parseAvatarObjectFromPlatformRaw(profile);
  // Carries the two values that decide whether the avatar differs, under the member name that
  // patchAvatarRef looks for.
  if (!avatar.IsEmpty()) patch["avatar"] = json{{"providerId", avatar.providerId}, {"objectKey", avatar.objectKey}};
  if (patch.empty()) return std::nullopt;
  return patch;
}

void syncOmbrixGroupInfoEx(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view groupId,
                           const json& patch) {
  if (!patch.is_object() || patch.empty()) return;
  const std::string group = text::Trimmed(groupId);
  if (!inst.userCtx || group.empty()) return;
  const ccontext::ContextPtr c = ctx ? ctx : ccontext::Context::Background();
  if (auto module = groupModuleOf(inst)) {
    // A failed sync is logged and the display patch below still runs, since its values come from
    // the patch and not from the synchronised group.
    if (auto err = module->IncrSyncGroupAndMember(c, {group})) {
      inst.LogW(ccontext::OperationID(c.get()), kGroupLogModule,
                "syncOmbrixGroupInfoEx IncrSyncGroupAndMember failed err=%v groupId=%v", err, group);
    }
  }
  dispatchGroupConvDisplayPatch(inst, c, group, patch);
}

void dispatchGroupConvDisplayPatch(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                   std::string_view groupId, const json& patch) {
  // Leaves before the row is read when nothing here can be shown, for example for a patch that
  // holds just an introduction.
  if (patchGroupName(patch).empty() && !patchAvatarRef(patch)) return;
  const std::string group = text::Trimmed(groupId);
  if (group.empty()) return;
  const ccontext::ContextPtr c = ctx ? ctx : ccontext::Context::Background();
  if (writeProfileColumns(inst, c, group, patch, "dispatchGroupConvDisplayPatch failed err=%v groupId=%v")) {
    conv_events::notifyConversationDisplayChanged(inst, c, "", kGroupConvType, group);
  }
}

void syncLocalGroupConvFromProfile(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view tag,
                                   std::string_view groupId, const json& profile) {
  if (!profile.is_object() || profile.empty()) return;
  std::string group = text::Trimmed(groupId);
  if (group.empty()) group = platform_json::mapString(profile, {"groupId"});
  if (group.empty()) return;
  auto patch = groupProfileToConvPatch(profile);
  // A profile with neither a name nor an avatar ends here, so the row is not touched.
  if (!patch) return;
  const ccontext::ContextPtr c = ctx ? ctx : ccontext::Context::Background();
  if (writeProfileColumns(inst, c, group, *patch, "GrpGetProfileInfo patch local conv display failed err=%v groupId=%v")) {
    conv_events::notifyConversationDisplayChanged(inst, c, tag, kGroupConvType, group);
  }
}

}  // namespace pc::api_impl::group_conv
