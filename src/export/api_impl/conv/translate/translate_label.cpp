/*
 * Finds a language's display name by parsing its code into an ICU locale and asking the locale
 * data for a name, falling back to the given name and then to the code. translateLangLabel settles
 * the interface language first, preferring the stored one, and passes its normalised form to
 * translateLangLabelIn, which reads no stored settings itself.
 */
#include "export/api_impl/conv/translate/translate_label.h"

#include <optional>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "export/api_impl/core/startup/stored_switches.h"
#include "pkg/i18n/i18n.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_translate {
namespace {

// The canonical locale of a BCP 47 tag; none when the tag does not parse or names no language.
std::optional<icu::Locale> canonicalLocale(const std::string& code) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(code, status);
  // A tag can parse and still name no language, as "und" does; such a code gets the fallback name.
  if (U_FAILURE(status) || locale.isBogus() || *locale.getLanguage() == '\0') return std::nullopt;
  locale.canonicalize(status);
  if (U_FAILURE(status) || locale.isBogus()) return std::nullopt;
  return locale;
}

}  // namespace

std::string translateLangLabelIn(std::string_view codeIn, std::string_view nameIn, std::string_view interfaceLang) {
  const std::string code = text::Trimmed(codeIn);
  const std::string name = text::Trimmed(nameIn);
  if (!code.empty()) {
    if (auto locale = canonicalLocale(code)) {
      const icu::Locale display = interfaceLang == "zh-CN" ? icu::Locale::getSimplifiedChinese() : icu::Locale::getEnglish();
      icu::UnicodeString shown;
      locale->getDisplayLanguage(display, shown);
      std::string label;
      shown.trim().toUTF8String(label);
      // Without a name in the tables the lookup gives the code back.
      const std::string lower = text::ToLowerAscii(label);
      // The second comparison is for codes with more subtags: if "xx-YY" has no name, the lookup
      // gives "xx", which differs from the code but equals the locale's language.
      if (!label.empty() && lower != text::ToLowerAscii(code) && lower != locale->getLanguage()) return label;
    }
  }
  return name.empty() ? code : name;
}

std::string translateLangLabel(std::string_view code, std::string_view name) {
  std::string lang = startup::ReadLanguageTypeFromEnckv();
  if (lang.empty()) lang = i18n::GetCurrentLanguage();
  return translateLangLabelIn(code, name, i18n::Normalize(lang));
}

}  // namespace pc::api_impl::conv_translate
