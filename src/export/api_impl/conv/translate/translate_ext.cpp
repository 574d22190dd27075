/*
 * Converts translation settings between loosely typed input and the two forms kept in "ext_prop".
 * Reads and patches both go through convExtParamsToPatch, so they meet as the same typed values. A
 * merge first reads the settings already held, lays the patch over them, and then writes the flat
 * texts and "transCfg" from that one combined result, which keeps the two forms in step.
 */
#include "export/api_impl/conv/translate/translate_ext.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::conv_translate {
namespace {

using Json = nlohmann::json;

bool isSwitchKey(std::string_view key) {
  return key == "markUnread" || key == "screenshot" || key == "showBanner" || key == kRecvTransSwitch ||
         key == kSendTransSwitch;
}

// A text's leading decimal integer (after blanks and a sign), cut to 32 bits; 0 without digits.
int32_t int32FromText(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  const char* begin = s.c_str() + i;
  char* end = nullptr;
  long long v = std::strtoll(begin, &end, 10);
  // strtoll leaves `end` at `begin` when it finds no digits; trailing text is ignored, so "12abc"
  // gives 12.
  if (end == begin) return 0;
  // Keeps the low 32 bits, so "4294967297" gives 1. Text beyond the 64-bit range is first clamped
  // by strtoll, so a huge positive number ends as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

int32_t int32FromDouble(double d) {
  if (!std::isfinite(d)) return 0;
  // The largest int64 rounds up to 2^63 as a double, so the test below must use >=. Converting a
  // double outside the int64 range is undefined behaviour, hence the check before the cast.
  constexpr double kMax = static_cast<double>(std::numeric_limits<int64_t>::max());
  if (d >= kMax || d <= -kMax) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d))));
}

// The value as it is written under its flat key: texts as they are, other values as JSON.
std::string flatText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // The replace handler substitutes invalid UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

bool switchFromAny(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<int64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // The match is exact: "TRUE" and " 1" are false here. Flat texts from the row have been
    // trimmed before they arrive.
    return s == "1" || s == "true";
  }
  return false;
}

int32_t int32FromAny(const Json& value) {
  // Tested first because is_number_integer also holds for unsigned values; 4294967295 becomes -1.
  if (value.is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(value.get<uint64_t>()));
  if (value.is_number_integer()) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value.get<int64_t>())));
  }
  if (value.is_number_float()) return int32FromDouble(value.get<double>());
  if (value.is_string()) return int32FromText(value.get<std::string>());
  return 0;
}

std::optional<Json> convExtParamsToPatch(const Json* object) {
  if (!object || !object->is_object() || object->empty()) return std::nullopt;
  Json out = Json::object();
  Json nested = Json::object();
  for (const auto& [rawKey, value] : object->items()) {
    const std::string key = text::Trimmed(rawKey);
    if (key.empty()) continue;
    if (key == kTransCfg) {
      // The recursion flattens a "transCfg" inside another one too, with the outer level winning
      // at each depth. A "transCfg" that is text yields none here, which is why
      // translateExtFromLocalConv decodes the stored text itself.
      if (auto inner = convExtParamsToPatch(&value)) nested.update(*inner);
    } else if (isSwitchKey(key)) {
      out[key] = switchFromAny(value);
    } else if (key == "maintainDay") {
      out[key] = int32FromAny(value);
    } else {
      out[key] = value;
    }
  }
  // The top-level key wins over the same key inside "transCfg".
  for (auto& [key, value] : nested.items()) {
    if (!out.contains(key)) out[key] = std::move(value);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Json translateExtFromLocalConv(const Json& extProp) {
  if (!extProp.is_object() || extProp.empty()) return Json::object();
  Json merged = Json::object();
  // The stored "transCfg" is the base layer; text that decodes to something other than an object
  // contributes nothing, and the flat keys alone decide.
  if (auto cfg = extProp.find(kTransCfg); cfg != extProp.end() && cfg->is_string()) {
    auto decoded = jsonx::ParseTree<Json>(cfg->get_ref<const std::string&>());
    if (decoded.is_object()) merged = std::move(decoded);
  }
  for (std::string_view key : kTranslateKeys) {
    auto it = extProp.find(key);
    // A blank flat text does not erase the typed value, while a filled one wins: flat "0" over a
    // typed true ends as false.
    if (it == extProp.end() || !it->is_string() || text::IsBlank(it->get_ref<const std::string&>())) continue;
    merged[std::string(key)] = text::Trimmed(it->get_ref<const std::string&>());
  }
  auto out = convExtParamsToPatch(&merged);
  return out ? std::move(*out) : Json::object();
}

void mergeTranslatePatchIntoExtProp(Json& extProp, const Json& patch) {
  if (!extProp.is_object()) extProp = Json::object();
  // Read before anything is written, so settings the patch does not name are carried into both
  // rewritten forms.
  Json current = translateExtFromLocalConv(extProp);
  if (auto normalised = convExtParamsToPatch(&patch)) {
    for (auto& [key, value] : normalised->items()) current[key] = std::move(value);
  }
  Json typed = Json::object();
  for (std::string_view key : kTranslateKeys) {
    auto it = current.find(key);
    if (it == current.end()) continue;
    // Both forms come from the same value: true is stored as the boolean in "transCfg" and as the
    // text "true" under its own key.
    typed[std::string(key)] = *it;
    extProp[std::string(key)] = flatText(*it);
  }
  // With no settings to hold, an existing "transCfg" is left as it was.
  if (!typed.empty()) extProp[std::string(kTransCfg)] = typed.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int32_t parseTransCloseActionType(std::string_view textIn) {
  const std::string t = text::ToLowerAscii(text::Trimmed(textIn));
  if (t == "hide" || t == "hidden") return 1;
  if (t == "origin" || t == "show_origin") return 2;
  return 0;
}

}  // namespace pc::api_impl::conv_translate
