/*
 * Keeps the stored records of signed-in accounts in step with the in-memory session, and tells
 * listeners when the signed-in list changes. Sign-in writes tokens, list entry and node record in
 * that order, then raises the event; sign-out ends the slot's session, removes the entry and
 * raises it too. The session cache has no nickname or avatar to offer, so the snapshot writers
 * first read the stored snapshot and carry those two over. The event hook and the known-nodes
 * source are the only state held here, and both are called with no lock held.
 */
#include "export/api_impl/core/session_persist/session_persist.h"

#include <mutex>
#include <shared_mutex>

#include "compat/kv/kv.h"
#include "compat/session/logined_list.h"
#include "compat/session/node_records.h"
#include "compat/session/slot_tokens.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/core/platform_session/base/slot_generation.h"
#include "vylog/vylog.h"

namespace pc::api_impl::session_persist {
namespace {

using session::TrimSpace;

// Guards only the two function slots below. The session store's records are not covered by it, so
// the read-then-update sequences in this file do not run under this lock.
std::shared_mutex g_mu;
// Never destroyed: tasks still running while the process exits read it.
std::function<void()>& nodesChangedHook() {
  static auto* slot = new std::function<void()>();
  return *slot;
}
// Never destroyed: tasks still running while the process exits read it.
std::function<std::vector<session::Json>()>& knownNodesSource() {
  static auto* slot = new std::function<std::vector<session::Json>()>();
  return *slot;
}

bool SameAvatar(const session::AvatarRef& a, const session::AvatarRef& b) {
  return a.objectId == b.objectId && a.providerId == b.providerId && a.objectKey == b.objectKey;
}

// Leaves the nickname and avatar at their defaults; writing the result without filling them from
// the stored snapshot would blank both.
session::PersistedAccount FromCache(const SessionAccount& cache) {
  session::PersistedAccount p;
  p.AccountId = cache.accountId;
  p.AccountNo = cache.accountNo;
  p.Email = cache.email;
  p.HasModifyNick = cache.hasModifyNick;
  p.Version = cache.version;
  return p;
}

}  // namespace

void SetLoginedNodesChangedEmitter(std::function<void()> fn) {
  std::unique_lock lk(g_mu);
  nodesChangedHook() = std::move(fn);
}

void emitLoginedNodesChanged() {
  // The hook runs on a copy after the lock is released, so it may call back into this file, even
  // to install another hook, without deadlocking on the non-recursive mutex.
  std::function<void()> fn;
  {
    std::shared_lock lk(g_mu);
    fn = nodesChangedHook();
  }
  if (fn) fn();
}

void SetKnownNodesSource(std::function<std::vector<session::Json>()> fn) {
  std::unique_lock lk(g_mu);
  knownNodesSource() = std::move(fn);
}

std::vector<session::Json> knownNodes() {
  std::function<std::vector<session::Json>()> fn;
  {
    std::shared_lock lk(g_mu);
    fn = knownNodesSource();
  }
  return fn ? fn() : std::vector<session::Json>{};
}

bool hasLoginedEntry(std::string_view nodeId, std::string_view accountId) {
  const std::string node = TrimSpace(nodeId);
  const std::string account = TrimSpace(accountId);
  auto list = session::LoadLoginedList();
  // Only a not-found error answers false; any other read error answers true.
  if (!list) return !kv::IsNotFound(list.error());
  for (const auto& e : *list) {
    if (TrimSpace(e.NodeId) == node && TrimSpace(e.AccountId) == account) return true;
  }
  return false;
}

std::optional<session::PersistedAccount> loginedAccountSnapshot(std::string_view accountId) {
  const std::string id = TrimSpace(accountId);
  if (id.empty()) return std::nullopt;
  auto list = session::LoadLoginedList();
  if (!list) return std::nullopt;
  for (const auto& e : *list) {
    // An entry without a snapshot is passed over rather than ending the search: if the account's
    // entry on a first node has none and the one on a second node does, the second is returned.
    if (TrimSpace(e.AccountId) == id && e.Account) return e.Account;
  }
  return std::nullopt;
}

session::PersistedAccount snapshotFromCache(const SessionAccount& cache) {
  session::PersistedAccount p = FromCache(cache);
  if (auto stored = loginedAccountSnapshot(cache.accountId)) {
    p.Nickname = stored->Nickname;
    p.Avatar = stored->Avatar;
  }
  return p;
}

errs::Error persistLoginSession(PlatformSessionHost* host, std::string_view nodeId, std::string_view accountId,
                                std::string_view accessToken, std::string_view refreshToken,
                                const std::optional<SessionAccount>& cache) {
  const std::string node = TrimSpace(nodeId);
  // Stays empty without a cache, and the entry is then handed over with no snapshot. With one, the
  // version written is the cache's own, unlike in persistAccountInfoSnapshot.
  std::optional<session::PersistedAccount> snapshot;
  if (cache) {
    snapshot = FromCache(*cache);
    if (auto stored = loginedAccountSnapshot(accountId)) {
      snapshot->Nickname = stored->Nickname;
      snapshot->Avatar = stored->Avatar;
    }
  }
  // Keeps the earliest failure: if both saves fail, the token error is returned and the entry
  // error is only logged. The node record's failure is never part of the result.
  errs::Error first;
  if (auto err = session::SaveSlotTokens(node, accountId, accessToken, refreshToken)) {
    vylog::Error(nullptr, "persistLoginSession SaveSlotTokens failed", err,
                 {"nodeId", node, "accountId", std::string(accountId)});
    first = err;
  }
  session::LoginedAccountEntry entry;
  entry.NodeId = node;
  entry.AccountId = std::string(accountId);
  entry.Selected = true;
  entry.Account = snapshot;
  if (auto err = session::UpsertLoginedEntry(entry, true)) {
    vylog::Error(nullptr, "persistLoginSession UpsertLoginedEntry failed", err,
                 {"nodeId", node, "accountId", std::string(accountId)});
    if (!first) first = err;
  }
  const auto ep = platform_session::hydratedEndpoints(host);
  persistCurrentNode(node, ep.PlatformAPI, ep.IMAPI, ep.IMWS);
  emitLoginedNodesChanged();
  return first;
}

void persistNodeKV(const session::Json& node) {
  if (auto err = session::SaveNode(node)) {
    vylog::Warn(nullptr, "persistNodeKV failed", err, {"nodeId", session::NodeIdOf(node)});
  }
}

void persistCurrentNode(std::string_view nodeId, std::string_view platformAPI, std::string_view imAPI,
                        std::string_view imWS) {
  const std::string id = TrimSpace(nodeId);
  if (id.empty()) return;
  // Starting from the stored record keeps the fields that are not set below; a fresh object needs
  // its id set, since nothing else here supplies it.
  session::Json node = session::Json::object();
  if (auto stored = session::LoadNode(id)) node = *stored;
  else node["nodeId"] = id;
  std::function<std::vector<session::Json>()> known;
  {
    std::shared_lock lk(g_mu);
    known = knownNodesSource();
  }
  if (known) {
    for (const auto& n : known()) {
      // The first known object with this id decides, and the loop stops there even if it has no
      // netInfo. A missing or null netInfo leaves the stored one in place instead of erasing it.
      if (session::NodeIdOf(n) != id || !n.is_object()) continue;
      auto it = n.find("netInfo");
      if (it != n.end() && !it->is_null()) node["netInfo"] = *it;
      break;
    }
  }
  // Written unconditionally, so an empty address replaces a stored one.
  node["platformApiAddr"] = std::string(platformAPI);
  node["imApiAddr"] = std::string(imAPI);
  node["imWsAddr"] = std::string(imWS);
  persistNodeKV(node);
  vylog::Info(nullptr, "persistCurrentNode",
              {"nodeId", id, "platformAPI", std::string(platformAPI), "imWS", std::string(imWS)});
}

void removeLoginSessionKV(std::string_view nodeId, std::string_view accountId) {
  // Runs whether or not the removal below succeeds. No event is raised here, so a caller that
  // needs listeners told uses removeLoginSession or emits it afterwards.
  platform_session::EndSlotSession(nodeId, accountId);
  if (auto err = session::RemoveLoginedEntry(nodeId, accountId)) {
    vylog::Warn(nullptr, "removeLoginSessionKV failed", err,
                {"nodeId", TrimSpace(nodeId), "accountId", TrimSpace(accountId)});
  }
}

void removeLoginSession(std::string_view nodeId, std::string_view accountId) {
  removeLoginSessionKV(nodeId, accountId);
  emitLoginedNodesChanged();
}

void persistAccountInfoSnapshot(std::string_view accountId, std::string_view /*spaceId*/,
                                const std::optional<SessionAccount>& cache) {
  const std::string id = TrimSpace(accountId);
  if (id.empty() || !cache) return;
  session::PersistedAccount p = FromCache(*cache);
  // The cache's version is deliberately not written. With 5 stored and 7 in the cache, 5 stays, so
  // a later writeAccountSlot still sees the difference and can report it; with no stored snapshot
  // the version becomes 0.
  p.Version = 0;
  if (auto stored = loginedAccountSnapshot(id)) {
    p.Nickname = stored->Nickname;
    p.Avatar = stored->Avatar;
    p.Version = stored->Version;
  }
  auto [changed, err] = session::UpdateLoginedAccountSnapshot(id, p);
  (void)changed;
  if (err) vylog::Warn(nullptr, "persistAccountInfoSnapshot failed", err, {"accountId", id});
}

bool writeAccountSlot(const std::optional<SessionAccount>& cache) {
  if (!cache) return false;
  const std::string id = TrimSpace(cache->accountId);
  if (id.empty()) return false;
  // Read before the update, because the result compares against the version that was stored until
  // then. Stored 5 and cached 7 gives true once an entry is replaced; 5 and 5 gives false even if
  // the e-mail changed. A missing snapshot counts as version 0.
  auto stored = loginedAccountSnapshot(id);
  session::PersistedAccount p = FromCache(*cache);
  if (stored) {
    p.Nickname = stored->Nickname;
    p.Avatar = stored->Avatar;
  }
  auto [changed, err] = session::UpdateLoginedAccountSnapshot(id, p);
  if (err) {
    vylog::Warn(nullptr, "writeAccountSlot failed", err, {"accountId", id});
    return false;
  }
  return changed && cache->version != (stored ? stored->Version : 0);
}

void writeMainMemberFaceToSlot(std::string_view accountId, std::string_view nickname,
                               const session::AvatarRef& avatar) {
  const std::string id = TrimSpace(accountId);
  if (id.empty()) return;
  auto stored = loginedAccountSnapshot(id);
  // Only an existing snapshot is updated; one is never created from a nickname and avatar alone.
  if (!stored) return;
  const std::string nick = TrimSpace(nickname);
  // An unchanged face ends here, so repeated calls with the same values cause neither a store
  // write nor an event.
  if (stored->Nickname == nick && SameAvatar(stored->Avatar, avatar)) return;
  session::PersistedAccount p = *stored;
  p.Nickname = nick;
  p.Avatar = avatar;
  auto [changed, err] = session::UpdateLoginedAccountSnapshot(id, p);
  if (err) {
    vylog::Warn(nullptr, "writeMainMemberFaceToSlot failed", err, {"accountId", id});
    return;
  }
  if (changed) emitLoginedNodesChanged();
}

std::string coreSelectNodeId(const PlatformSessionHost* host) {
  return host ? TrimSpace(host->SelectNodeId()) : std::string();
}

void bindSelectSlot(PlatformSessionHost* host, std::string_view nodeId, std::string_view accountId) {
  const std::string node = TrimSpace(nodeId);
  if (!host || node.empty()) return;
  const std::string account = TrimSpace(accountId);
  // A blank account is passed as no value rather than as an empty string, which keeps "leave the
  // account alone" distinct from setting an empty one.
  host->SetSelection(node, account.empty() ? std::nullopt : std::optional<std::string>(account));
}

std::string loginedEntryNodeId(const session::LoginedAccountEntry* entry) {
  if (!entry) return {};
  const std::string id = TrimSpace(entry->NodeId);
  if (id.empty()) return {};
  // A record that loads but yields an empty id falls through to the entry's own trimmed id, so the
  // result is empty only for a null entry or a blank node id.
  if (auto node = session::LoadNode(id)) {
    if (std::string saved = session::NodeIdOf(*node); !saved.empty()) return saved;
  }
  return id;
}

}  // namespace pc::api_impl::session_persist
