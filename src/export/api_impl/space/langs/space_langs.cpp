/*
 * Answers which translation languages a space offers from lists held in memory, and fills those
 * lists from the joined-space snapshot. A read looks in the instance's map first; on a miss it
 * loads the own member record, normalises its list and stores it, so later reads stay in memory.
 * Hydration pushes a received list or main record into the same map, while the snapshot patch
 * writes the other way and leaves the map alone. The functions that use the map lock inst.mu
 * themselves, so a caller must not already hold it.
 */
#include "export/api_impl/space/langs/space_langs.h"

#include <mutex>
#include <shared_mutex>

#include "export/api_impl/core/instance/account_json.h"
#include "export/api_impl/core/ops/joined_space_ops.h"
#include "export/api_impl/space/joined/space_edits.h"
#include "tools/text/text.h"

namespace pc::api_impl::space_langs {
namespace {

using joined_space::Json;
constexpr std::string_view kLangsMainSpace = "main";

// Turns the value back into text so that one parser handles both JSON types and raw text alike.
// The replace handler matters: with the default one, dump throws on a string that is not valid
// UTF-8.
template <class J>
std::vector<TranslateLang> langsOfJSONValue(const J& value) {
  if (value.is_null()) return {};
  return core::parseTranslateLangsJSON(value.dump(-1, ' ', false, J::error_handler_t::replace));
}

// `translateLangs` of a member record; an empty list when absent or the record is no object.
template <class J>
std::vector<TranslateLang> memberLangsOf(const J& member) {
  if (!member.is_object()) return {};
  auto it = member.find("translateLangs");
  return it == member.end() ? std::vector<TranslateLang>{} : langsOfJSONValue(*it);
}

std::vector<TranslateLang> spaceMemberLangsOf(const Json& record) {
  if (!record.is_object()) return {};
  auto member = record.find("spaceMember");
  return member == record.end() ? std::vector<TranslateLang>{} : memberLangsOf(*member);
}

// A missing space, a record that is no object and a record without languages all end as an empty
// list, which the caller then stores like any other.
std::vector<TranslateLang> storedLangsOf(const CoreInstance& inst, const std::string& spaceId) {
  const core_ops::JoinedSlot slot = core_ops::joinedSpaceSlotOf(&inst);
  const auto record = joined_space::loadJoinedSpaceMemberRecord(slot.nodeId, slot.accountId, spaceId);
  return record.member ? memberLangsOf(*record.member) : std::vector<TranslateLang>{};
}

}  // namespace

void setSpaceTranslateLangs(CoreInstance& inst, const std::string& spaceId, const std::vector<TranslateLang>& langs) {
  const std::string id = text::Trimmed(spaceId);
  if (id.empty()) return;
  // Normalised before the lock is taken, so the exclusive section is just a move into the map.
  std::vector<TranslateLang> normalised = core::normalizeTranslateLangItems(langs);
  std::unique_lock lock(inst.mu);
  inst.spaceTranslateLangs[id] = std::move(normalised);
}

void clearSpaceTranslateLangs(CoreInstance& inst, const std::string& spaceId) {
  const std::string id = text::Trimmed(spaceId);
  std::unique_lock lock(inst.mu);
  if (id.empty()) {
    inst.spaceTranslateLangs.clear();
  } else {
    // Erasing differs from storing an empty list: the next read finds no entry and loads from the
    // snapshot again.
    inst.spaceTranslateLangs.erase(id);
  }
}

std::vector<TranslateLang> spaceTranslateLangsFor(CoreInstance& inst, const std::string& spaceId) {
  std::string id = text::Trimmed(spaceId);
  if (id.empty()) id = std::string(kLangsMainSpace);
  {
    // This block must end before the load below: setSpaceTranslateLangs locks the same mutex
    // exclusively, and a thread still holding it shared would deadlock.
    std::shared_lock lock(inst.mu);
    if (auto it = inst.spaceTranslateLangs.find(id); it != inst.spaceTranslateLangs.end()) return it->second;
  }
  // Loaded without the lock: two first reads may both load, and both keep the same list.
  std::vector<TranslateLang> loaded = core::normalizeTranslateLangItems(storedLangsOf(inst, id));
  setSpaceTranslateLangs(inst, id, loaded);
  return loaded;
}

std::vector<TranslateLang> coreTranslateLangItems(CoreInstance* inst, const std::string& spaceId) {
  if (!inst) return {};
  std::string id = text::Trimmed(spaceId);
  if (id.empty()) {
    // The current space id is copied under the lock, which is released before
    // spaceTranslateLangsFor takes it again.
    std::shared_lock lock(inst->mu);
    id = text::Trimmed(inst->spaceId);
  }
  return spaceTranslateLangsFor(*inst, id);
}

void hydrateSpaceTranslateLangsFromJoinedList(CoreInstance& inst, const Json& list) {
  if (!list.is_array()) return;
  for (const auto& item : list) {
    const std::string id = joined_space::joinedItemSpaceId(item);
    if (id.empty() || id == kLangsMainSpace) continue;
    // The lock is taken anew for each item, so a concurrent reader can see some spaces updated and
    // others not yet.
    setSpaceTranslateLangs(inst, id, spaceMemberLangsOf(item));
  }
}

void hydrateSpaceTranslateLangsFromJoinedMain(CoreInstance& inst, const Json& main) {
  if (!main.is_object()) return;
  setSpaceTranslateLangs(inst, std::string(kLangsMainSpace), spaceMemberLangsOf(main));
}

std::vector<TranslateLang> parseTranslateLangsFromAny(const nlohmann::json& value) { return langsOfJSONValue(value); }
std::vector<TranslateLang> parseTranslateLangsFromAny(const Json& value) { return langsOfJSONValue(value); }
std::vector<TranslateLang> parseTranslateLangsFromAny(const std::vector<TranslateLang>& value) {
  return core::normalizeTranslateLangItems(value);
}
std::vector<TranslateLang> parseTranslateLangsFromAny(RawLangsJSON raw) { return core::parseTranslateLangsJSON(raw.text); }

std::vector<TranslateLang> parseTranslateLangsFromPayload(const nlohmann::json& payload) {
  if (!payload.is_object()) return {};
  // Null counts as absent, but an empty array does not:
  // {"translateLangs":[],"spaceMember":{"translateLangs":["en"]}} gives an empty list, while null
  // in place of [] gives "en".
  if (auto own = payload.find("translateLangs"); own != payload.end() && !own->is_null()) {
    return langsOfJSONValue(*own);
  }
  if (auto member = payload.find("spaceMember"); member != payload.end() && member->is_object()) {
    return memberLangsOf(*member);
  }
  return {};
}

void patchJoinedSpaceMemberTranslateLangs(std::string_view nodeId, std::string_view accountId,
                                          std::string_view spaceId, const std::vector<TranslateLang>& langs) {
  const std::string id = text::Trimmed(spaceId);
  if (id.empty() || id == kLangsMainSpace) return;
  Json stored = Json::array();
  for (const auto& l : langs) stored.push_back(Json{{"code", l.code}, {"name", l.name}});
  joined_space::updateJoinedSpaceSnapshot(nodeId, accountId, [&](joined_space::JoinedSpaceSnapshot& snap) {
    for (auto& item : snap.list) {
      if (!item.is_object() || joined_space::joinedItemSpaceId(item) != id) continue;
      Json& member = item["spaceMember"];
      // operator[] has inserted a null when the key was missing; it and any other non-object
      // become an object here, so the keyed write below cannot throw.
      if (!member.is_object()) member = Json::object();
      member["translateLangs"] = stored;
      return true;
    }
    return false;
  });
}

}  // namespace pc::api_impl::space_langs
