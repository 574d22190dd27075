/*
 * Converts folder settings between the platform's JSON, the nested snapshot and the flat rows of
 * the store. The preferences row marks that a snapshot exists, so a load reads it first and stops
 * there when it is missing. The space is not an argument but comes from the context, so callers
 * must bind the right one beforehand. Pin modes are normalised when decoding, storing and loading,
 * so older or odd values do not reach the callers.
 */
#include "export/api_impl/conv/custom_folder/folder_snapshot.h"

#include "export/api_impl/core/runtime/engine_access.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_custom_folder {
namespace {

void normalizeMembers(convFolderSnapshot& snap) {
  for (auto& folder : snap.folders)
    for (auto& member : folder.convs) member.isPinned = normalizePinMode(member.isPinned);
}

}  // namespace

int32_t normalizePinMode(int32_t mode) { return mode == kPinPinned || mode == kPinUnpinned ? mode : kPinFollow; }

// The type is part of the key because the id alone may not tell two conversations apart: " c1 "
// with type 2 gives "c1:2", with type 3 "c1:3".
std::string convFolderMemberKey(std::string_view convId, int32_t convType) {
  return text::Trimmed(convId) + ":" + std::to_string(convType);
}

std::expected<convFolderSnapshot, errs::Error> decodeConvFolderSnapshot(std::string_view bytes) {
  convFolderSnapshot snap;
  const std::string trimmed = text::Trimmed(bytes);
  // A missing body is a success with version 0 and no folders, not an error, so a caller goes on
  // to store it.
  if (trimmed.empty() || trimmed == "null") return snap;
  if (auto err = jsonx::Read(trimmed, snap)) return std::unexpected(err);
  normalizeMembers(snap);
  return snap;
}

errs::Error replaceConvFolderSnapshot(const core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                      const convFolderSnapshot& snapshot) {
  auto db = engine_runtime::engineDB(inst);
  if (!db) return errs::ErrRecordNotFound()->Wrap();
  model_struct::LocalConvFolderPref pref;
  pref.ShowBar = snapshot.showBar;
  pref.UnreadEnabled = snapshot.unreadEnabled;
  pref.Version = snapshot.version;
  std::vector<model_struct::LocalConvFolder> folders;
  std::vector<model_struct::LocalConvFolderMember> members;
  folders.reserve(snapshot.folders.size());
  for (const auto& f : snapshot.folders) {
    // The store stamps the space of the context on every row.
    model_struct::LocalConvFolder row;
    row.FolderId = f.folderId;
    row.Name = f.name;
    row.Enabled = f.enabled;
    row.Sort = f.sort;
    folders.push_back(std::move(row));
    // Members of all folders go into one flat list; the folder id copied onto each row is the only
    // link back to its folder.
    for (const auto& m : f.convs) {
      model_struct::LocalConvFolderMember member;
      member.FolderId = f.folderId;
      member.ConvId = m.convId;
      member.ConvType = m.convType;
      member.IsPinned = normalizePinMode(m.isPinned);
      members.push_back(std::move(member));
    }
  }
  return db->ReplaceConvFolderSnapshot(ctx.get(), pref, folders, members);
}

convFolderSnapshot loadConvFolderSnapshot(const core::CoreInstance& inst, const ccontext::ContextPtr& ctx) {
  convFolderSnapshot snap;
  auto db = engine_runtime::engineDB(inst);
  if (!db) return snap;
  auto pref = db->GetConvFolderPref(ctx.get());
  if (!pref) return snap;
  snap.showBar = pref->ShowBar;
  snap.unreadEnabled = pref->UnreadEnabled;
  snap.version = pref->Version;
  auto folders = db->ListConvFolders(ctx.get());
  // The flags and the version read so far are still returned when the folder list fails.
  if (!folders) return snap;
  for (const auto& f : *folders) {
    convFolderDTO dto{.folderId = f.FolderId, .name = f.Name, .enabled = f.Enabled, .sort = f.Sort, .convs = {}};
    if (auto members = db->ListConvFolderMembers(ctx.get(), f.FolderId)) {
      for (const auto& m : *members)
        dto.convs.push_back({.convId = m.ConvId, .convType = m.ConvType, .isPinned = normalizePinMode(m.IsPinned)});
    }
    snap.folders.push_back(std::move(dto));
  }
  return snap;
}

// Reads the preferences row alone, so a version check does not load folders and members. The
// exists flag tells a stored version 0 from no row at all.
StoredFolderPref loadConvFolderPrefVersion(const core::CoreInstance& inst, const ccontext::ContextPtr& ctx) {
  auto db = engine_runtime::engineDB(inst);
  if (!db) return {};
  auto pref = db->GetConvFolderPref(ctx.get());
  if (!pref) return {};
  return {true, pref->Version};
}

}  // namespace pc::api_impl::conv_custom_folder
