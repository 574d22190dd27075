// A conversation's translation settings in their stored and typed forms. The local conversation
// row's "ext_prop" (an object of texts shared with other writers) keeps each setting twice: under
// its own key as text, and inside "transCfg" as the JSON text of the typed settings. Patches from
// host calls and platform notices are normalised to typed values before they are merged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pc::api_impl::conv_translate {

inline constexpr std::string_view kSendTransSwitch = "sendTransSwitch";
inline constexpr std::string_view kRecvTransSwitch = "recvTransSwitch";
inline constexpr std::string_view kSendTransMyLang = "sendTransMyLang";
inline constexpr std::string_view kRecvTransMyLang = "recvTransMyLang";
inline constexpr std::string_view kTransCloseType = "transCloseType";
inline constexpr std::string_view kTransCfg = "transCfg";
// The settings in the order they are written to the row.
inline constexpr std::array<std::string_view, 5> kTranslateKeys{kSendTransSwitch, kRecvTransSwitch, kSendTransMyLang,
                                                                kRecvTransMyLang, kTransCloseType};

// A boolean unchanged; a non-zero number true; a text exactly "1" or "true" true; else false.
bool switchFromAny(const nlohmann::json& value);
// A 32-bit value unchanged; wider integers and floating point cut to 32 bits; a text scanned as a
// decimal integer after leading blanks (0 when it starts with none); anything else 0.
int32_t int32FromAny(const nlohmann::json& value);

// Keys trimmed (blank ones dropped); "transCfg" objects flattened into the result, other
// "transCfg" values dropped; the switches as booleans, "maintainDay" as a 32-bit number; every
// other key unchanged. A key both at the top level and in "transCfg" keeps the top-level value.
// None for none, a non-object or an empty result.
std::optional<nlohmann::json> convExtParamsToPatch(const nlohmann::json* object);

// The typed settings of an "ext_prop" object: "transCfg" (a JSON object text) overlaid by the flat
// keys whose text is not blank, normalised; an empty object when nothing is held.
nlohmann::json translateExtFromLocalConv(const nlohmann::json& extProp);

// Merges the patch into the "ext_prop" object: the settings it holds afterwards as texts under
// their keys and typed under "transCfg"; every other key of the object is kept, and keys of the
// patch other than the settings are not written.
void mergeTranslatePatchIntoExtProp(nlohmann::json& extProp, const nlohmann::json& patch);

// 1 for "hide"/"hidden", 2 for "origin"/"show_origin" (trimmed, any case); 0 otherwise.
int32_t parseTransCloseActionType(std::string_view text);

}  // namespace pc::api_impl::conv_translate
