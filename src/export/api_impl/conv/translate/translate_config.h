// The configuration a conversation's translation panel shows: the stored switches and languages,
// how receive translation was switched off, and the space's languages with their labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::conv_translate {

using Config = nlohmann::ordered_json;

// Nothing stored, no languages: both switches off, "hiddenTrans" true.
Config buildDefaultTranslateConfig(const vymodel::ConvUniqueModel* key);
// The default overlaid by the typed settings (translateExtFromLocalConv).
Config buildTranslateConfigFromExt(const vymodel::ConvUniqueModel* key, const nlohmann::json& settings);
// {"key": code, "desc": the name when not blank else the code, "label": its display label}.
Config transLangItemWithName(const std::string& code, const std::string& name);

// The catalog's fields, and the names of the chosen languages; `defaultRecvLang` stands in for a
// receive language that is not stored.
void applyCatalogTranslateFields(Config& config, const std::vector<core::TranslateLang>& catalog,
                                 const std::string& defaultRecvLang);
// The same over the space's catalog (blank: the current space) and the core's receive-language choice.
void applyAccountTranslateFields(const core::Core* c, Config* config, const std::string& spaceId);

}  // namespace pc::api_impl::conv_translate
