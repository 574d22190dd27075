/*
 * Converts a sync watermark to and from JSON and looks up, adds and removes its per-space entries.
 * Both conversions go through private wire structs, copied field by field, so the JSON keys do not
 * depend on the record's member names. The record methods compare space ids in trimmed form on
 * both sides. The pointers they hand out point into Spaces and hold only until that list changes.
 */
#include "pkg/db/model_struct/sync_watermark.h"

#include <algorithm>
#include <optional>
#include <set>

#include "pkg/db/model_struct/avatar_ref.h"
#include "tools/jsonx/jsonx.h"

namespace pc::model_struct {
namespace {

// Wire forms: the record types stay plain; these fix keys and order.
struct SpaceSyncJSON {
  // Filled by position in SyncWatermarkJSON: the five int64_t members follow each other, so
  // reordering them would swap values and still compile.
  std::string spaceId;
  int64_t selfSpaceVer = 0;
  int64_t convBaseline = 0;
  int64_t convFolderVer = 0;
  int64_t roleMarkedVer = 0;
  int64_t termEntryVer = 0;
  PC_JSONX_FIELDS(SpaceSyncJSON, PC_JX(spaceId), PC_JX(selfSpaceVer), PC_JX(convBaseline), PC_JX(convFolderVer),
                  PC_JX(roleMarkedVer), PC_JX(termEntryVer))
};

struct SyncWatermarkJSONForm {
  int64_t pvdCfgVer = 0;
  int64_t selfAccountVer = 0;
  std::optional<std::vector<SpaceSyncJSON>> spaces;  // optional: an empty list is written as []
  PC_JSONX_FIELDS(SyncWatermarkJSONForm, PC_JX(pvdCfgVer), PC_JX(selfAccountVer), PC_JX(spaces))
};

}  // namespace

std::string SyncWatermarkJSON(const SyncWatermark& w) {
  // The list is engaged even when there are no spaces, which makes the output hold [] and lets the
  // next line dereference it.
  SyncWatermarkJSONForm f{w.PvdCfgVer, w.SelfAccountVer, std::vector<SpaceSyncJSON>{}};
  f.spaces->reserve(w.Spaces.size());
  for (const auto& s : w.Spaces)
    f.spaces->push_back({s.SpaceId, s.SelfSpaceVer, s.ConvBaseline, s.ConvFolderVer, s.RoleMarkedVer, s.TermEntryVer});
  return jsonx::Write(f);
}

errs::Error ParseSyncWatermark(std::string_view text, SyncWatermark& out) {
  SyncWatermarkJSONForm f;
  jsonx::Doc doc;
  if (auto err = doc.Parse(text)) return err;
  const auto kind = doc.root().kind();
  // Null passes here and leaves `f` at its defaults, which gives the empty record.
  if (kind != jsonx::Kind::Object && kind != jsonx::Kind::Null) return errs::New("sync watermark is not a JSON object");
  jsonx::Ctx c;
  jsonx::ReadVal(doc.root(), f, c);
  // Read errors gather in `c`; this must come before the copy, or a half-read form would be taken
  // as valid.
  if (auto err = c.first()) return err;
  SyncWatermark w{f.pvdCfgVer, f.selfAccountVer, {}};
  if (f.spaces) {
    w.Spaces.reserve(f.spaces->size());
    for (const auto& s : *f.spaces)
      w.Spaces.push_back({s.spaceId, s.selfSpaceVer, s.convBaseline, s.convFolderVer, s.roleMarkedVer, s.termEntryVer});
  }
  out = std::move(w);
  return nullptr;
}

// ---- record methods -------------------------------------------------------------------------

const SpaceSync* SyncWatermark::FindSpace(std::string_view spaceId) const {
  const std::string id = TrimSpace(spaceId);
  if (id.empty()) return nullptr;
  // The first match wins when two entries trim to the same id.
  for (const auto& s : Spaces)
    if (TrimSpace(s.SpaceId) == id) return &s;
  return nullptr;
}

SpaceSync* SyncWatermark::FindSpace(std::string_view spaceId) {
  // as_const selects the const overload; without it this would call itself without end.
  return const_cast<SpaceSync*>(std::as_const(*this).FindSpace(spaceId));
}

SpaceSync* SyncWatermark::EnsureSpace(std::string_view spaceId) {
  const std::string id = TrimSpace(spaceId);
  if (id.empty()) return nullptr;
  if (auto* found = FindSpace(id)) return found;
  // The trimmed id is stored, not the caller's spelling.
  Spaces.push_back(SpaceSync{id});
  return &Spaces.back();
}

bool SyncWatermark::RemoveSpaces(const std::vector<std::string>& spaceIds) {
  if (Spaces.empty() || spaceIds.empty()) return false;
  std::set<std::string, std::less<>> drop;
  for (const auto& id : spaceIds)
    if (auto t = TrimSpace(id); !t.empty()) drop.insert(std::move(t));
  // Ids that are all blank remove nothing, so entries with a blank id cannot be dropped this way.
  if (drop.empty()) return false;
  const size_t before = Spaces.size();
  // Removes every entry that matches, duplicates included; the size difference then tells whether
  // anything went.
  std::erase_if(Spaces, [&](const SpaceSync& s) { return drop.count(TrimSpace(s.SpaceId)) > 0; });
  return Spaces.size() != before;
}

}  // namespace pc::model_struct
