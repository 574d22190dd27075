/*
 * Builds the JSON of a conversation's translation panel in layers: defaults, then the stored
 * settings, then the space's language catalog. The order matters, because the catalog step renames
 * the languages chosen by the settings step and fills in a receive language only where that step
 * left none. The object is an ordered one, so fields stay where the defaults put them when a later
 * layer replaces their values.
 */
#include "export/api_impl/conv/translate/translate_config.h"

#include "export/api_impl/conv/translate/translate_ext.h"
#include "export/api_impl/conv/translate/translate_label.h"
#include "export/api_impl/core/instance/account_json.h"
#include "export/api_impl/msg/translate/translate_langs.h"
#include "export/api_impl/msg/translate/translate_seams.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_translate {
namespace {

// A missing key and a value that is not text both come back as empty text, so callers need only
// one emptiness check.
std::string trimmedText(const nlohmann::json& settings, std::string_view key) {
  auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? text::Trimmed(it->get_ref<const std::string&>()) : std::string();
}

bool storedSwitch(const nlohmann::json& settings, std::string_view key) {
  auto it = settings.find(key);
  return it != settings.end() && switchFromAny(*it);
}

// Renames a chosen language by the catalog; a "key" that is no text names the empty code.
void nameFromCatalog(Config& config, const char* field, const std::vector<core::TranslateLang>& catalog) {
  auto it = config.find(field);
  if (it == config.end() || !it->is_object()) return;
  auto key = it->find("key");
  const std::string code = key != it->end() && key->is_string() ? key->get<std::string>() : std::string();
  (*it)["desc"] = core::translateLangNameOf(catalog, code);
}

}  // namespace

Config buildDefaultTranslateConfig(const vymodel::ConvUniqueModel* key) {
  return Config{{"nodeId", key ? key->nodeId : std::string()},
                {"convId", key ? key->convId : std::string()},
                {"convType", key ? key->convType : 0},
                {"translateManage", false},
                {"translateLangs", Config::array()},
                {"hiddenTrans", true},
                {"transLang", Config::array()},
                {"sendTransSwitch", false},
                {"recvTransSwitch", false},
                {"recvSwitchActionType", 0}};
}

Config buildTranslateConfigFromExt(const vymodel::ConvUniqueModel* key, const nlohmann::json& settings) {
  Config config = buildDefaultTranslateConfig(key);
  if (!settings.is_object() || settings.empty()) return config;
  const bool send = storedSwitch(settings, kSendTransSwitch);
  const bool recv = storedSwitch(settings, kRecvTransSwitch);
  config["sendTransSwitch"] = send;
  config["recvTransSwitch"] = recv;
  // Hidden only while both switches are off: send false with receive true gives "hiddenTrans"
  // false.
  config["hiddenTrans"] = !(send || recv);
  if (auto lang = trimmedText(settings, kSendTransMyLang); !lang.empty()) {
    // The code serves as the name until nameFromCatalog replaces "desc", so the entry has a name
    // even before the catalog is applied.
    config["sendMsgLang"] = Config{{"key", lang}, {"desc", lang}};
  }
  if (auto lang = trimmedText(settings, kRecvTransMyLang); !lang.empty()) {
    config["recvMsgLang"] = Config{{"key", lang}, {"desc", lang}};
  }
  // Without a stored close type the default 0 stays; a stored "hide" becomes 1.
  if (auto it = settings.find(kTransCloseType);
      it != settings.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    config["recvSwitchActionType"] = parseTransCloseActionType(it->get_ref<const std::string&>());
  }
  return config;
}

Config transLangItemWithName(const std::string& code, const std::string& name) {
  // The label is built from this same text, so code "en" with a blank name passes "en" as both
  // code and name to translateLangLabel.
  const std::string desc = text::IsBlank(name) ? code : name;
  return Config{{"key", code}, {"desc", desc}, {"label", translateLangLabel(code, desc)}};
}

void applyCatalogTranslateFields(Config& config, const std::vector<core::TranslateLang>& catalog,
                                 const std::string& defaultRecvLang) {
  Config codes = Config::array();
  Config items = Config::array();
  for (const auto& lang : catalog) {
    // A language with an empty code is left out of "translateLangs" but still gets an entry in
    // "transLang", so the two arrays can differ in length and must not be matched by index.
    if (!lang.code.empty()) codes.push_back(lang.code);
    items.push_back(transLangItemWithName(lang.code, lang.name));
  }
  config["translateManage"] = !catalog.empty();
  config["translateLangs"] = std::move(codes);
  config["transLang"] = std::move(items);
  nameFromCatalog(config, "sendMsgLang", catalog);
  // The contains test comes first because operator[] on a mutable JSON object would insert a null
  // "recvMsgLang" when the key is absent.
  if (config.contains("recvMsgLang") && config["recvMsgLang"].is_object()) {
    nameFromCatalog(config, "recvMsgLang", catalog);
  } else if (!defaultRecvLang.empty()) {
    // Fills only the returned configuration; the stored settings are not changed by this choice.
    config["recvMsgLang"] =
        Config{{"key", defaultRecvLang}, {"desc", core::translateLangNameOf(catalog, defaultRecvLang)}};
  }
}

void applyAccountTranslateFields(const core::Core* c, Config* config, const std::string& spaceId) {
  if (!config) return;
  applyCatalogTranslateFields(*config, msg_translate::coreTranslateLangItems(c, spaceId),
                              msg_translate::pickTranslateRecvLang(c, ""));
}

}  // namespace pc::api_impl::conv_translate
