/*
 * Keeps the signed-in slots as one encoded list in the key-value store, so each change reads the
 * list, edits it in memory and writes it all back under one lock. ReadList decodes and normalises
 * the entries. Upsert and sort start from ReadForUpdate, which may begin a new list after a
 * missing or undecodable one, while the snapshot update and removal use ReadList directly and
 * never start a list. Public functions take the lock and the helpers expect it to be held.
 */
#include "compat/session/logined_list.h"

#include <chrono>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "compat/kv/kv.h"
#include "compat/session/keys.h"
#include "compat/session/node_records.h"
#include "compat/session/slot_tokens.h"
#include "vylog/vylog.h"

namespace pc::session {

namespace {

// Not recursive: code that holds it must not call LoadLoginedList or another public function here.
// Writers hold it from read to save, or two changes could overwrite each other.
std::shared_mutex g_listMu;

// A null err means entries is valid. The undecodable flag separates text that was read but not
// understood from a failure of the store, because only the former can be backed up.
struct ReadOutcome {
  std::vector<LoginedAccountEntry> entries;
  errs::Error err;
  bool undecodable = false;
  std::string raw;  // the stored text when it did not decode
};

// The caller holds the list lock.
ReadOutcome ReadList() {
  ReadOutcome out;
  auto bytes = kv::GetBytes(kv::kScopeBlank, kLoginedListKey);
  if (!bytes) {
    out.err = bytes.error();
    return out;
  }
  std::vector<std::optional<LoginedAccountEntry>> stored;
  if (auto err = DecodeList(*bytes, stored)) {
    out.err = errs::New("logined list: " + errs::Text(err));
    out.undecodable = true;
    out.raw = std::move(*bytes);
    return out;
  }
  for (auto& e : stored) {
    // Null items and entries with a blank node are left out, so the next save also removes them
    // from the store.
    if (!e) continue;
    const std::string id = TrimSpace(e->NodeId);
    if (id.empty()) continue;
    e->NodeId = id;
    // The saved record's own nodeId wins over the trimmed one; if the record cannot be loaded, the
    // trimmed one stays.
    if (auto node = LoadNode(id)) {
      if (std::string saved = NodeIdOf(*node); !saved.empty()) e->NodeId = saved;
    }
    out.entries.push_back(std::move(*e));
  }
  return out;
}

// A key no earlier backup holds.
std::expected<std::string, errs::Error> FreeBackupKey() {
  constexpr int kMaxAttempts = 1000;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // At millisecond 5000 the first try ends in "_5000" and the second in "_5000_2".
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    std::string key = LoginedListBackupKey(now, attempt);
    auto taken = kv::GetBytes(kv::kScopeBlank, key);
    // Only a not-found answer proves the name free. Any other store error ends the search, since
    // the name might hold a backup.
    if (!taken && kv::IsNotFound(taken.error())) return key;
    if (!taken) return std::unexpected(taken.error());
  }
  return std::unexpected(errs::New("no free backup key", {"prefix", kLoginedListBackupKey}));
}

// The list a writer starts from. Only a missing list counts as empty; an unreadable one stops the
// write (saving over it would lose every sign-in), and an undecodable one is set aside first.
std::expected<std::vector<LoginedAccountEntry>, errs::Error> ReadForUpdate() {
  ReadOutcome read = ReadList();
  if (!read.err) return std::move(read.entries);
  if (kv::IsNotFound(read.err)) return std::vector<LoginedAccountEntry>{};
  if (!read.undecodable) return std::unexpected(read.err);
  auto backupKey = FreeBackupKey();
  if (!backupKey) return std::unexpected(errs::WrapMsg(backupKey.error(), "backup of undecodable logined list failed"));
  // The backup must be stored before an empty list is returned, because the caller's save then
  // replaces the original text.
  if (auto err = kv::PutBytes(kv::kScopeBlank, *backupKey, read.raw)) {
    return std::unexpected(errs::WrapMsg(err, "backup of undecodable logined list failed"));
  }
  vylog::Error(nullptr, "logined list undecodable, kept under backup key and started empty", read.err,
               {"backupKey", kv::WrapKey(kv::kScopeBlank, *backupKey)});
  return std::vector<LoginedAccountEntry>{};
}

errs::Error SaveList(const std::vector<LoginedAccountEntry>& list) {
  return kv::PutBytes(kv::kScopeBlank, kLoginedListKey, EncodeList(list));
}

// Compares the text exactly. ReadList has normalised the stored NodeId but leaves AccountId as it
// was stored.
bool SameSlot(const LoginedAccountEntry& e, std::string_view nodeId, std::string_view accountId) {
  return e.NodeId == nodeId && e.AccountId == accountId;
}

// Trimmed node, a zero byte, trimmed account; a single zero byte means no identity.
std::string SortKey(std::string_view nodeId, std::string_view accountId) {
  // The zero byte keeps pairs apart that would otherwise join alike, such as "a" with "bc" and
  // "ab" with "c".
  std::string key = TrimSpace(nodeId);
  key += '\0';
  key += TrimSpace(accountId);
  return key;
}

}  // namespace

std::expected<std::vector<LoginedAccountEntry>, errs::Error> LoadLoginedList() {
  std::shared_lock lock(g_listMu);
  ReadOutcome read = ReadList();
  if (read.err) return std::unexpected(read.err);
  return std::move(read.entries);
}

errs::Error UpsertLoginedEntry(const LoginedAccountEntry& entry, bool selected) {
  // An entry without identity counts as success and leaves the store untouched.
  if (!entry.HasIdentity()) return nullptr;
  std::unique_lock lock(g_listMu);
  auto stored = ReadForUpdate();
  if (!stored) return stored.error();

  std::vector<LoginedAccountEntry> out;
  out.reserve(stored->size() + 1);
  bool found = false;
  for (const auto& s : *stored) {
    if (!SameSlot(s, entry.NodeId, entry.AccountId)) {
      LoginedAccountEntry copy = s;
      // Other selections are cleared only when this slot becomes the selected one; an update with
      // selected false leaves them alone.
      if (selected) copy.Selected = false;
      out.push_back(std::move(copy));
      continue;
    }
    found = true;
    LoginedAccountEntry copy = entry;
    copy.Selected = selected;
    // A blank nickname or empty avatar in the new entry does not erase the stored one; everything
    // else comes from the new entry.
    if (entry.Account && s.Account) {
      if (TrimSpace(copy.Account->Nickname).empty()) copy.Account->Nickname = s.Account->Nickname;
      if (copy.Account->Avatar.IsEmpty()) copy.Account->Avatar = s.Account->Avatar;
    }
    out.push_back(std::move(copy));
  }
  if (!found) {
    LoginedAccountEntry copy = entry;
    copy.Selected = selected;
    out.push_back(std::move(copy));
  }
  return SaveList(out);
}

errs::Error SortLoginedList(const std::vector<LoginedSlotIdent>& order) {
  std::unique_lock lock(g_listMu);
  auto stored = ReadForUpdate();
  if (!stored) return stored.error();

  const std::string noIdentity(1, '\0');
  // Holds pointers into the stored list, which must therefore stay unchanged until the output is
  // built.
  std::vector<std::pair<std::string, const LoginedAccountEntry*>> kept;
  std::set<std::string> seen;
  for (const auto& s : *stored) {
    std::string key = SortKey(s.NodeId, s.AccountId);
    // The first of several entries with the same key is kept, and entries with no identity are
    // dropped.
    if (key == noIdentity || !seen.insert(key).second) continue;
    kept.emplace_back(std::move(key), &s);
  }

  std::vector<LoginedAccountEntry> out;
  std::set<std::string> used;
  // With A, B, C stored and the order C, X, A, this loop yields C, A and ignores the unknown X;
  // the loop after it appends B.
  for (const auto& o : order) {
    const std::string key = SortKey(o.NodeId, o.AccountId);
    if (key == noIdentity || used.contains(key)) continue;
    for (const auto& [k, e] : kept) {
      if (k == key) {
        out.push_back(*e);
        used.insert(key);
        break;
      }
    }
  }
  for (const auto& [k, e] : kept) {
    if (!used.contains(k)) out.push_back(*e);
  }
  return SaveList(out);
}

std::pair<bool, errs::Error> UpdateLoginedAccountSnapshot(std::string_view accountId,
                                                          const std::optional<PersistedAccount>& snapshot) {
  const std::string id = TrimSpace(accountId);
  if (id.empty() || !snapshot) return {false, nullptr};
  std::unique_lock lock(g_listMu);
  // A missing or undecodable list is returned as an error here and stays as stored, since it has
  // no entries to update.
  ReadOutcome read = ReadList();
  if (read.err) return {false, read.err};
  bool changed = false;
  for (auto& e : read.entries) {
    // The search goes on after a match because one account may be signed in on several nodes.
    if (e.AccountId != id) continue;
    e.Account = snapshot;
    changed = true;
  }
  if (!changed) return {false, nullptr};
  // The flag tells that entries matched, even if the save failed, so the caller must look at the
  // error too.
  return {true, SaveList(read.entries)};
}

errs::Error RemoveLoginedEntry(std::string_view nodeId, std::string_view accountId) {
  (void)DeleteSlotTokens(nodeId, accountId);
  // Taken after the token deletion, so that work runs without the list lock.
  std::unique_lock lock(g_listMu);
  ReadOutcome read = ReadList();
  if (read.err) return nullptr;
  std::erase_if(read.entries, [&](const LoginedAccountEntry& e) { return SameSlot(e, nodeId, accountId); });
  return SaveList(read.entries);
}

}  // namespace pc::session
