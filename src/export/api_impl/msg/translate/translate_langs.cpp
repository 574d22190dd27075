/*
 * Chooses the language of a translation by narrowing a wish down to a code that the catalog lists.
 * The pure functions work on a catalog passed in; the ones taking a core fetch its catalog and the
 * conversation's stored choice, then go through the same pure functions. Sending and receiving
 * differ: a send request must match a code exactly, while a receive request also matches loosely
 * and can fall back to the interface language. Nothing here writes state.
 */
#include "export/api_impl/msg/translate/translate_langs.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/instance/account_json.h"
#include "export/api_impl/msg/translate/translate_seams.h"
#include "pkg/i18n/i18n.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_translate {
namespace {

constexpr std::string_view kEnUS = "en-US";
constexpr std::string_view kZhCN = "zh-CN";
constexpr const char* kSendLangKey = "sendTransMyLang";
constexpr const char* kRecvLangKey = "recvTransMyLang";

bool listed(const std::vector<TranslateLang>& catalog, std::string_view code) {
  return std::any_of(catalog.begin(), catalog.end(), [&](const TranslateLang& l) { return l.code == code; });
}

// Used for comparing only, so that "ZH_cn " and "zh-CN" both become "zh-cn". Callers get the
// catalog's own spelling back, never this form.
std::string normalCode(std::string_view code) {
  std::string out = text::ToLowerAscii(text::TrimSpace(code));
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The conversation's stored language under `key`, trimmed; "" without an instance or a text.
std::string storedConvLang(const core::Core* c, int32_t convType, const std::string& convId, const char* key) {
  core::CoreInstance* inst = core::InstOf(c);
  if (!inst) return {};
  const nlohmann::json ext = loadTranslateExtFromLocalConv(*inst, guard::instCtx(inst, ""), convType, convId);
  // A stored value that is missing or not a string counts as no choice, so damaged conversation
  // data leads to the fallback and not to an error.
  if (!ext.is_object()) return {};
  auto it = ext.find(key);
  return it != ext.end() && it->is_string() ? text::Trimmed(it->get_ref<const std::string&>()) : std::string();
}

std::string storedOr(const core::Core* c, int32_t convType, const std::string& convId, const char* key,
                     std::string_view fallback) {
  // The fallback is returned unchecked; the callers pass the result through a catalog choice,
  // which replaces a code that is not listed.
  std::string lang = storedConvLang(c, convType, convId, key);
  return lang.empty() ? std::string(fallback) : lang;
}

}  // namespace

std::string pickSendLangIn(const std::vector<TranslateLang>& catalog, std::string_view requested) {
  if (catalog.empty()) return {};
  const std::string want = text::Trimmed(requested);
  // Case and separator matter here. With the catalog {en-US, ja-JP}, a request for "ja_JP" is not
  // listed and gives "en-US", whereas pickRecvLangIn would give "ja-JP".
  if (!want.empty() && listed(catalog, want)) return want;
  if (listed(catalog, kEnUS)) return std::string(kEnUS);
  return catalog.front().code;
}

std::string matchCatalogTranslateLang(const std::vector<TranslateLang>& catalog, std::string_view code) {
  const std::string want = text::Trimmed(code);
  if (want.empty()) return {};
  if (listed(catalog, want)) return want;
  const std::string normal = normalCode(want);
  for (const auto& l : catalog) {
    if (normalCode(l.code) == normal) return l.code;
  }
  // Runs after the loop, so a listed regional variant wins: "zh_TW" gives "zh-TW" when the catalog
  // has it, and "zh-CN" only when it does not.
  if (normal.starts_with("zh") && listed(catalog, kZhCN)) return std::string(kZhCN);
  return {};
}

std::string pickRecvLangIn(const std::vector<TranslateLang>& catalog, std::string_view requested,
                           std::string_view interfaceLang) {
  if (catalog.empty()) return {};
  // The order is the priority. A blank candidate matches nothing and is passed over: with {en-US,
  // ja-JP}, no request and the interface in "ja_JP", the result is "ja-JP".
  for (std::string_view candidate : {requested, interfaceLang, kZhCN}) {
    if (auto match = matchCatalogTranslateLang(catalog, candidate); !match.empty()) return match;
  }
  return catalog.front().code;
}

std::string pickTranslateDestLang(const core::Core* c, std::string_view requested) {
  return pickSendLangIn(coreTranslateLangItems(c, ""), requested);
}

std::string pickTranslateRecvLang(const core::Core* c, std::string_view requested) {
  // The interface language is read on each call, so a change of it takes effect at the next
  // choice.
  return pickRecvLangIn(coreTranslateLangItems(c, ""), requested, i18n::GetCurrentLanguage());
}

std::string sendTranslateLangFromConv(const core::Core* c, int32_t convType, const std::string& convId,
                                      std::string_view fallback) {
  return pickTranslateDestLang(c, storedOr(c, convType, convId, kSendLangKey, fallback));
}

std::string recvTranslateLangFromConv(const core::Core* c, int32_t convType, const std::string& convId,
                                      std::string_view fallback) {
  return pickTranslateRecvLang(c, storedOr(c, convType, convId, kRecvLangKey, fallback));
}

std::string resolveSendTranslateLangOnEnable(const core::Core* c, const vymodel::ConvUniqueModel* conv,
                                             std::string_view requested) {
  std::string lang = text::Trimmed(requested);
  // The request wins over the stored choice, which is read only when the request is blank and a
  // conversation is given. Without either, the catalog choice below gets an empty wish and uses
  // its own defaults.
  if (lang.empty() && conv) lang = storedConvLang(c, conv->convType, conv->convId, kSendLangKey);
  return pickTranslateDestLang(c, lang);
}

std::string resolveRecvTranslateLangOnEnable(const core::Core* c, const vymodel::ConvUniqueModel* conv,
                                             std::string_view requested) {
  std::string lang = text::Trimmed(requested);
  if (lang.empty() && conv) lang = storedConvLang(c, conv->convType, conv->convId, kRecvLangKey);
  return pickTranslateRecvLang(c, lang);
}

std::string translateLangName(const core::Core* c, std::string_view code) {
  // A code without a usable name is shown as itself, so the name is blank only if the code is.
  std::string name = core::translateLangNameOf(coreTranslateLangItems(c, ""), code);
  return text::IsBlank(name) ? std::string(code) : name;
}

}  // namespace pc::api_impl::msg_translate
