/*
 * Keeps a short list of recent sign-ins for each node, newest first, stored through the
 * secret-text helpers. Changes hold the node's mutex while they call ReadList, edit the result and
 * call SaveList. The loggedIn flag is never stored: ListRecentLoginedAccounts works it out on each
 * call from the logined list and its access tokens. That step takes the logined-list lock, but
 * never together with a node mutex.
 */
#include "compat/session/recent_logins.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "compat/kv/kv.h"
#include "compat/session/keys.h"
#include "compat/session/logined_list.h"
#include "compat/session/secret_json.h"

namespace pc::session {

namespace {

// One mutex per node, kept for the life of the process (a handful of nodes at most).
std::mutex& NodeMutex(const std::string& nodeId) {
  // Never destroyed: a sign-in finishing while the process exits still takes its node's lock.
  static std::mutex mapMu;
  // Entries are never erased, so the returned reference stays valid after the map's own lock is
  // released.
  static auto* byNode = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard lock(mapMu);
  auto& m = (*byNode)[nodeId];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// The stored list cleaned: blank nodes filled, invalid entries and repeated accounts dropped.
std::vector<LatestLoginInfo> ReadList(const std::string& nodeId) {
  auto text = LoadSecretText(RecentLoginsKey(nodeId));
  if (!text) return {};
  std::vector<std::optional<LatestLoginInfo>> stored;
  if (DecodeList(*text, stored)) return {};
  std::vector<LatestLoginInfo> out;
  std::set<std::string> seen;
  for (auto& e : stored) {
    if (!e) continue;
    // Filled before the validity test, so that the test sees the completed entry.
    if (TrimSpace(e->nodeId).empty()) e->nodeId = nodeId;
    if (!e->IsValid()) continue;
    // New sign-ins are put at the front, so the first entry met for an address is the most recent
    // one and the later ones go.
    if (!seen.insert(EmailKey(e->email)).second) continue;
    e->loggedIn = false;
    out.push_back(std::move(*e));
  }
  return out;
}

void MarkLoggedIn(const std::string& nodeId, std::vector<LatestLoginInfo>& list) {
  if (list.empty()) return;
  auto logined = LoadLoginedList();  // takes and releases the list lock before any token read
  // If the logined list cannot be loaded, the flags stay false as ReadList set them.
  if (!logined) return;
  std::set<std::string> emails;
  for (const auto& e : *logined) {
    if (TrimSpace(e.NodeId) != nodeId || !e.Account) continue;
    const std::string email = EmailKey(e.Account->Email);
    // An address counts only if its entry on this node has an access token; being listed is not
    // enough.
    if (!email.empty() && e.HasAccessToken()) emails.insert(email);
  }
  for (auto& info : list) info.loggedIn = emails.contains(EmailKey(info.email));
}

errs::Error SaveList(const std::string& nodeId, std::vector<LatestLoginInfo> list) {
  // Cuts from the end: a 21st entry pushes out the oldest.
  if (list.size() > kMaxRecentLogins) list.resize(kMaxRecentLogins);
  for (auto& e : list) e.loggedIn = false;  // computed on every read, never kept
  return SaveSecretText(RecentLoginsKey(nodeId), EncodeList(list));
}

}  // namespace

std::vector<LatestLoginInfo> ListRecentLoginedAccounts(std::string_view nodeId) {
  const std::string id = TrimSpace(nodeId);
  if (id.empty()) return {};
  auto list = ReadList(id);
  MarkLoggedIn(id, list);
  return list;
}

errs::Error PutLatestLoginInfo(const LatestLoginInfo& info) {
  if (!info.IsValid()) return nullptr;
  const std::string id = TrimSpace(info.nodeId);
  // Held from read to save; otherwise two sign-ins on one node could each write a list without the
  // other's entry.
  std::lock_guard lock(NodeMutex(id));
  const std::string email = EmailKey(info.email);
  // The new entry leads and its older version is skipped: with a, b, c stored, putting b gives b,
  // a, c.
  std::vector<LatestLoginInfo> list{info};
  for (auto& e : ReadList(id)) {
    if (EmailKey(e.email) != email) list.push_back(std::move(e));
  }
  return SaveList(id, std::move(list));
}

errs::Error UpdateRecentLoginedAccountEmail(std::string_view nodeId, std::string_view oldEmail,
                                            std::string_view newEmail) {
  const std::string id = TrimSpace(nodeId);
  const std::string oldKey = EmailKey(oldEmail);
  const std::string newKey = EmailKey(newEmail);
  if (id.empty() || oldKey.empty() || newKey.empty()) return nullptr;
  std::lock_guard lock(NodeMutex(id));
  std::optional<LatestLoginInfo> moved;
  std::vector<LatestLoginInfo> rest;
  for (auto& e : ReadList(id)) {
    const std::string key = EmailKey(e.email);
    // Renaming b to c in the list a, b, c gives c, a: the renamed entry keeps b's other data and
    // moves to the front, and the old c is dropped. If both addresses have the same key, the entry
    // just takes the new spelling and moves up.
    if (!moved && key == oldKey) {
      e.email = TrimSpace(newEmail);
      moved = std::move(e);
    } else if (key != newKey) {
      rest.push_back(std::move(e));
    }
  }
  // With no entry for the old address nothing is written, so an entry under the new address stays
  // stored.
  if (!moved) return nullptr;
  rest.insert(rest.begin(), std::move(*moved));
  return SaveList(id, std::move(rest));
}

errs::Error RemoveRecentLoginedAccountByEmail(std::string_view nodeId, std::string_view email) {
  const std::string id = TrimSpace(nodeId);
  const std::string key = EmailKey(email);
  if (id.empty() || key.empty()) return nullptr;
  std::lock_guard lock(NodeMutex(id));
  auto list = ReadList(id);
  const auto before = list.size();
  std::erase_if(list, [&](const LatestLoginInfo& e) { return EmailKey(e.email) == key; });
  // No match means no write.
  if (list.size() == before) return nullptr;
  // Once the last entry is gone the key itself is deleted, so no empty list remains in the store.
  if (list.empty()) return kv::Delete(kv::kScopeBlank, RecentLoginsKey(id));
  return SaveList(id, std::move(list));
}

}  // namespace pc::session
