// What translation needs of the space and conversation areas: the translate languages of a space
// (its catalog, kept by the space languages), their withdrawal, and the conversation's stored
// translation settings. The conversation area installs its function when it is built; until then
// every conversation has empty settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::msg_translate {

using core::TranslateLang;

struct TranslateSeams {
  // The typed translation settings of the local conversation; an empty object without one.
  std::function<nlohmann::json(core::CoreInstance&, const ccontext::ContextPtr&, int32_t convType,
                               const std::string& convId)>
      loadTranslateExtFromLocalConv;
};

// Installs every seam; an empty member restores its stand-in.
void installTranslateSeams(TranslateSeams seams);
// Installs one seam, keeping the others.
void editTranslateSeams(const std::function<void(TranslateSeams&)>& edit);

// The catalog of a space (blank: the instance's current space; "main" when that is blank); empty
// without a core or instance.
std::vector<TranslateLang> coreTranslateLangItems(const core::Core* c, const std::string& spaceId);
// Forgets the languages held in memory for the space (blank: for every space).
void clearSpaceTranslateLangs(core::CoreInstance& inst, const std::string& spaceId);
// Writes the list into the slot's stored record of the space; nothing for "main" or an unlisted space.
void patchJoinedSpaceMemberTranslateLangs(const std::string& nodeId, const std::string& accountId,
                                          const std::string& spaceId, const std::vector<TranslateLang>& langs);
nlohmann::json loadTranslateExtFromLocalConv(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                             int32_t convType, const std::string& convId);

}  // namespace pc::api_impl::msg_translate
