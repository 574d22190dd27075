// Decoding of the host's start-up selection and the slot keys built from it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "export/api_impl/core/instance/core_cfg.h"

namespace pc::api_impl::core_manager {

inline constexpr std::string_view kAddNodeSlotKey = "add-node";

// Malformed JSON leaves every field empty and loadType 0; a key of the wrong type leaves only that
// field empty. The three texts are trimmed.
core::CoreCfg parseCoreCfg(std::string_view bytes);
// Same loadType; the trimmed node and account; the space only for the slot the host selected.
core::CoreCfgPtr cloneCoreCfgWithSelect(const core::CoreCfg* cfg, std::string_view node, std::string_view account);

// node + "_" + account when both are non-empty; "" otherwise.
std::string makeCoreSlotKey(std::string_view node, std::string_view account);
// Split at the first "_": exactly two parts give (node, account); anything else two empty texts.
std::pair<std::string, std::string> splitCoreSlotKey(std::string_view key);

}  // namespace pc::api_impl::core_manager
