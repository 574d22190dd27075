/*
 * Builds a space's term entries as one snapshot and gives it to the host in two ways: as the
 * answer to a call and as the payload of a change event. Both go through loadTermEntrySnapshot,
 * which joins the stored version, configured roles and entries with the user's own roles from the
 * joined-space record, and then works out whether the two role lists meet. Only the call can
 * narrow the entries by keyword; the event carries them all.
 */
#include "export/api_impl/node_admin/term_entry/term_entry_snapshot.h"

#include <algorithm>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/space/joined/space_edits.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::term_entry {
namespace {

constexpr std::string_view kSnapshotOp = "term_entry_snapshot";
constexpr std::string_view kEmitOp = "term_entry_emit";

std::string lowerTrimmed(std::string_view s) { return text::ToLowerAscii(text::TrimSpace(s)); }

// Gives a role that is not a string its JSON text, so the number 7 becomes "7" and can match a
// configured "7".
std::string roleText(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  std::string dumped = value.dump();
  if (dumped.size() >= 2 && dumped.front() == '"' && dumped.back() == '"') dumped = dumped.substr(1, dumped.size() - 2);
  return dumped;
}

std::string encodeSnapshot(const termEntrySnapshot& snapshot) {
  try {
    return jsonx::Write(snapshot);
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace

// Matching ignores ASCII case and outer spaces, and a blank keyword keeps everything.
std::vector<termEntryItem> filterTermEntries(const std::vector<termEntryItem>& entries, std::string_view keyword) {
  const std::string needle = lowerTrimmed(keyword);
  if (needle.empty()) return entries;
  std::vector<termEntryItem> kept;
  for (const auto& e : entries) {
    const std::string body = lowerTrimmed(e.body);
    // An entry equal to the whole keyword is left out: "hel" finds "Hello", while "hello" does
    // not.
    if (body != needle && body.find(needle) != std::string::npos) kept.push_back(e);
  }
  return kept;
}

std::optional<std::vector<std::string>> selfRoleIdsOf(const std::optional<nlohmann::ordered_json>& member) {
  if (!member || !member->is_object()) return std::nullopt;
  auto it = member->find("roleIds");
  if (it == member->end() || !it->is_array()) return std::nullopt;
  // A list of strings only is kept exactly, blanks included. One other value switches the whole
  // list to trimming and dropping blanks: [7, " b ", ""] becomes "7" and "b". An empty array gives
  // an empty list, not null.
  const bool allTexts = std::all_of(it->begin(), it->end(), [](const auto& v) { return v.is_string(); });
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (allTexts) {
      out.push_back(v.get<std::string>());
      continue;
    }
    std::string t = text::Trimmed(roleText(v));
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

bool termEntryEnabledFor(const std::optional<std::vector<std::string>>& selfRoleIds,
                         const std::vector<std::string>& roleIds) {
  if (!selfRoleIds) return false;
  for (const auto& own : *selfRoleIds) {
    const std::string mine = text::Trimmed(own);
    // A blank own role is skipped, as it would otherwise match a blank configured one.
    if (mine.empty()) continue;
    for (const auto& configured : roleIds) {
      if (text::Trimmed(configured) == mine) return true;
    }
  }
  return false;
}

// Reports no errors: a read that fails leaves its member at the default, so the result may be
// partly filled. Without a database or with a blank space, only the trimmed spaceId is set.
termEntrySnapshot loadTermEntrySnapshot(const core::CoreInstancePtr& inst, std::string_view spaceId) {
  termEntrySnapshot out;
  out.spaceId = text::Trimmed(spaceId);
  auto db = inst ? engine_runtime::engineDB(*inst) : nullptr;
  if (!db || out.spaceId.empty()) return out;
  const auto ctx = guard::instCtx(inst.get(), kSnapshotOp);
  out.termEntryVer = engine_runtime::loadSpaceTermEntryVer(*inst, out.spaceId);
  // The read may fail, find no config or find one without a list. Each case leaves roleIds empty,
  // and enabled is then false.
  if (auto config = db->GetTermEntryConfig(ctx.get(), out.spaceId); config && *config && (*config)->RoleIds.list) {
    out.roleIds = *(*config)->RoleIds.list;
  }
  if (auto rows = db->ListTermEntries(ctx.get(), out.spaceId)) {
    // The store's order is not relied on: the host gets the highest sort first.
    std::stable_sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) { return a.Sort > b.Sort; });
    for (const auto& row : *rows) out.entries.push_back({row.EntryId, row.Body, row.Sort});
  }
  // The instance is certainly set here, since without one db is null and the function has already
  // returned.
  const auto record = joined_space::loadJoinedSpaceMemberRecord(inst->selectNodeId(), inst->loginUserID(), out.spaceId);
  out.selfRoleIds = selfRoleIdsOf(record.member);
  if (out.selfRoleIds && !out.selfRoleIds->empty()) out.selfRoleId = out.selfRoleIds->front();
  out.enabled = termEntryEnabledFor(out.selfRoleIds, out.roleIds);
  return out;
}

void emitTermEntryChanged(const core::CoreInstancePtr& inst, const std::string& spaceId) {
  if (!inst) return;
  std::string payload = encodeSnapshot(loadTermEntrySnapshot(inst, spaceId));
  (void)kEmitOp;
  // The payload is encoded once beforehand and copied into the closure, so the listener gets the
  // state as it was at this call, even if the store changes before delivery.
  listener::emitListener(inst, "OnTermEntryChanged", payload, [payload](const listener::ListenerPtr& l) {
    if (l) l->OnTermEntryChanged(payload, "");
  });
}

std::string termEntrySnapshotSync(core::Core& c, const std::string& params, const std::string& tId) {
  const guard::SyncGuard g = guard::guardSync(&c, tId);
  if (!g.ok) return g.text;
  const nlohmann::json decoded = jsonx::ParseTree<nlohmann::json>(params);
  termEntrySnapshotReq req;
  // The read's own result is ignored; what counts is whether a usable spaceId came out, which the
  // next line checks.
  if (decoded.is_object()) (void)jsonx::Read(params, req);
  if (!decoded.is_object() || text::IsBlank(req.spaceId)) return guard::marshalGuardError(errcode::NewArgs());
  termEntrySnapshot snapshot = loadTermEntrySnapshot(c.Inst(), req.spaceId);
  // Only the entries are narrowed; version, roles and enabled still describe the whole space.
  if (!text::IsBlank(req.keyword)) snapshot.entries = filterTermEntries(snapshot.entries, req.keyword);
  return encodeSnapshot(snapshot);
}

}  // namespace pc::api_impl::term_entry
