/*
 * Provides the translation language operations behind replaceable hooks: a public operation uses
 * its installed hook when there is one, else a built-in fallback. The fallbacks work on two
 * places, the instance's in-memory map, guarded by inst.mu, and the joined-space snapshot kept per
 * node and account. The hooks live in one process-wide object guarded by seamsMu.
 */
#include "export/api_impl/msg_translate/translate_seams.h"

#include <mutex>
#include <shared_mutex>

#include "export/api_impl/core/account_json.h"
#include "export/api_impl/core_ops/joined_space_ops.h"
#include "export/api_impl/joined_space/snapshot.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_translate {
namespace {

using joined_space::Json;
constexpr std::string_view kMain = "main";

std::mutex& seamsMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
// Never destroyed: translation tasks may still run while the process exits.
TranslateSeams& seamsState() {
  static auto* s = new TranslateSeams();
  return *s;
}
// Returns a copy so that the lock is released before a hook runs; a hook may therefore be slow, or
// install seams itself, without blocking on this mutex.
TranslateSeams installedSeams() {
  std::lock_guard lock(seamsMu());
  return seamsState();
}

// The own member record of the space in the stored snapshot, or null.
const Json* storedSpaceMember(const joined_space::JoinedSpaceSnapshot& snap, const std::string& spaceId) {
  const Json* record = nullptr;
  if (spaceId == kMain) {
    record = &snap.main;
  } else {
    for (const auto& item : snap.list) {
      if (item.is_object() && joined_space::joinedItemSpaceId(item) == spaceId) {
        record = &item;
        break;
      }
    }
  }
  if (!record || !record->is_object()) return nullptr;
  auto member = record->find("spaceMember");
  return member != record->end() && member->is_object() ? &*member : nullptr;
}

// The space is chosen in three steps: the requested id, else the instance's current space, else
// "main". With a requested id of two blanks and a current space of "s1", the catalog of "s1" is
// read. A missing member record or language list gives an empty result.
std::vector<TranslateLang> storedCatalog(core::CoreInstance& inst, const std::string& requested) {
  std::string spaceId = text::Trimmed(requested);
  if (spaceId.empty()) {
    std::shared_lock lock(inst.mu);
    spaceId = text::Trimmed(inst.spaceId);
  }
  if (spaceId.empty()) spaceId = std::string(kMain);
  const core_ops::JoinedSlot slot = core_ops::joinedSpaceSlotOf(&inst);
  const auto snap = joined_space::loadJoinedSpaceSnapshot(slot.nodeId, slot.accountId);
  const Json* member = storedSpaceMember(snap, spaceId);
  if (!member) return {};
  auto langs = member->find("translateLangs");
  if (langs == member->end()) return {};
  // Invalid UTF-8 in the stored text is replaced here; the default error handler of dump would
  // throw.
  return core::parseTranslateLangsJSON(langs->dump(-1, ' ', false, Json::error_handler_t::replace));
}

void clearMemoryLangs(core::CoreInstance& inst, const std::string& spaceId) {
  const std::string id = text::Trimmed(spaceId);
  std::unique_lock lock(inst.mu);
  // A blank id empties the whole map, so a caller must pass the id to drop just one space.
  if (id.empty()) {
    inst.spaceTranslateLangs.clear();
  } else {
    inst.spaceTranslateLangs.erase(id);
  }
}

void patchStoredLangs(const std::string& nodeId, const std::string& accountId, const std::string& spaceId,
                      const std::vector<TranslateLang>& langs) {
  const std::string id = text::Trimmed(spaceId);
  // Only entries of the list are patched; a blank id and the main space leave the snapshot alone.
  if (id.empty() || id == kMain) return;
  joined_space::updateJoinedSpaceSnapshot(nodeId, accountId, [&](joined_space::JoinedSpaceSnapshot& snap) {
    for (auto& item : snap.list) {
      if (!item.is_object() || joined_space::joinedItemSpaceId(item) != id) continue;
      Json list = Json::array();
      for (const auto& l : langs) list.push_back(Json{{"code", l.code}, {"name", l.name}});
      auto member = item.find("spaceMember");
      // A member of another type, such as an array, would make the key access below throw, so it
      // is replaced by an empty object first.
      if (member == item.end() || !member->is_object()) item["spaceMember"] = Json::object();
      item["spaceMember"]["translateLangs"] = std::move(list);
      // True is returned only after an entry was altered; an unknown space id adds no entry.
      return true;
    }
    return false;
  });
}

}  // namespace

void installTranslateSeams(TranslateSeams seams) {
  std::lock_guard lock(seamsMu());
  seamsState() = std::move(seams);
}

// The edit runs under the seams lock, so it must not call back into functions here that take it:
// the mutex is not recursive.
void editTranslateSeams(const std::function<void(TranslateSeams&)>& edit) {
  std::lock_guard lock(seamsMu());
  if (edit) edit(seamsState());
}

std::vector<TranslateLang> coreTranslateLangItems(const core::Core* c, const std::string& spaceId) {
  core::CoreInstance* inst = core::InstOf(c);
  if (!inst) return {};
  if (auto fn = installedSeams().coreTranslateLangItems) return fn(*inst, spaceId);
  return storedCatalog(*inst, spaceId);
}

void clearSpaceTranslateLangs(core::CoreInstance& inst, const std::string& spaceId) {
  if (auto fn = installedSeams().clearSpaceTranslateLangs) return fn(inst, spaceId);
  clearMemoryLangs(inst, spaceId);
}

void patchJoinedSpaceMemberTranslateLangs(const std::string& nodeId, const std::string& accountId,
                                          const std::string& spaceId, const std::vector<TranslateLang>& langs) {
  if (auto fn = installedSeams().patchJoinedSpaceMemberTranslateLangs) return fn(nodeId, accountId, spaceId, langs);
  patchStoredLangs(nodeId, accountId, spaceId, langs);
}

nlohmann::json loadTranslateExtFromLocalConv(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                             int32_t convType, const std::string& convId) {
  if (auto fn = installedSeams().loadTranslateExtFromLocalConv) return fn(inst, ctx, convType, convId);
  return nlohmann::json::object();
}

}  // namespace pc::api_impl::msg_translate
