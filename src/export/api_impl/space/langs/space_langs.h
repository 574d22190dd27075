// The translation languages the signed-in account may use in each joined space. The instance keeps
// one list per space under its lock (`spaceTranslateLangs`): an entry holding an empty list means
// "no languages", no entry means "not read yet", and the first read of such a space loads it from
// the slot's joined-space record. Lists kept in memory are normalised (codes and names trimmed,
// empty codes and repeated codes dropped, order kept).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/space/joined/snapshot.h"

namespace pc::api_impl::space_langs {

using core::CoreInstance;
using core::TranslateLang;

// Nothing for a blank space.
void setSpaceTranslateLangs(CoreInstance& inst, const std::string& spaceId, const std::vector<TranslateLang>& langs);
// Forgets the space's list; a blank space forgets every list.
void clearSpaceTranslateLangs(CoreInstance& inst, const std::string& spaceId);
// A copy of the space's list (blank: "main"), loaded from the joined-space record and kept when
// the space has no entry yet.
std::vector<TranslateLang> spaceTranslateLangsFor(CoreInstance& inst, const std::string& spaceId);
// The list of the space, or for a blank space of the instance's stored current space ("main" when
// that is blank); empty without an instance.
std::vector<TranslateLang> coreTranslateLangItems(CoreInstance* inst, const std::string& spaceId);

// Every object item of a joined-space list with a non-blank id other than "main" gets its
// `spaceMember.translateLangs` (an empty list when absent).
void hydrateSpaceTranslateLangsFromJoinedList(CoreInstance& inst, const joined_space::Json& list);
// "main" gets the main record's `spaceMember.translateLangs` (empty when absent); nothing when the
// record is not an object.
void hydrateSpaceTranslateLangsFromJoinedMain(CoreInstance& inst, const joined_space::Json& main);

// The `translateLangs` of a member object or any JSON value in one of its stored forms: an array
// of {code, name} objects, or of code texts (names empty); anything else is an empty list.
std::vector<TranslateLang> parseTranslateLangsFromAny(const nlohmann::json& value);
std::vector<TranslateLang> parseTranslateLangsFromAny(const joined_space::Json& value);
std::vector<TranslateLang> parseTranslateLangsFromAny(const std::vector<TranslateLang>& value);
// Raw JSON text, parsed as such.
struct RawLangsJSON {
  std::string_view text;
};
std::vector<TranslateLang> parseTranslateLangsFromAny(RawLangsJSON raw);
// The payload's own `translateLangs` when present and not null; else its `spaceMember` object's;
// else an empty list.
std::vector<TranslateLang> parseTranslateLangsFromPayload(const nlohmann::json& payload);

// Writes the list as {code, name} objects into `spaceMember.translateLangs` of the first listed
// space with that id (the member record made when missing), under the slot's record lock. Nothing
// for a blank id, "main" or an unlisted space.
void patchJoinedSpaceMemberTranslateLangs(std::string_view nodeId, std::string_view accountId,
                                          std::string_view spaceId, const std::vector<TranslateLang>& langs);

}  // namespace pc::api_impl::space_langs
