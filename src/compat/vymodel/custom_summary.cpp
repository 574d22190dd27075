/*
 * Finds the short text shown for a custom message. The element's own summary comes first, then a
 * text field inside its custom data, then a translated fallback. Only text taken from the message
 * is cut to length; the fallback is returned whole.
 */
#include "compat/vymodel/message.h"
#include "compat/vymodel/text_util.h"
#include "pkg/i18n/i18n.h"
#include "tools/jsonx/utf8.h"

namespace pc::vymodel {
namespace {

constexpr size_t kSummaryCodePoints = 30;

std::string CutCodePoints(std::string_view s, size_t max) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < max; ++count) {
    // Decode reports the bytes used by one code point, so the cut never falls inside one it
    // decoded: two code points of "aéb" take 1 + 2 = 3 bytes.
    size_t len;
    jsonx::utf8::Decode(p + i, s.size() - i, &len);
    i += len;
  }
  return std::string(s.substr(0, i));
}

std::string FromCustomData(const jsonx::Raw& data) {
  if (data.text.empty()) return {};
  std::map<std::string, nlohmann::json> obj;
  // Data that does not decode as a JSON object gives no summary, not an error.
  if (jsonx::Read(data.text, obj)) return {};
  // The order is the priority, and a blank or non-string value passes to the next key: a blank
  // "summary" with "title" set to "Hi" gives "Hi".
  for (const char* key : {"summary", "title", "content", "desc"}) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->second.is_string()) continue;
    std::string_view v = Trim(it->second.get_ref<const std::string&>());
    if (!v.empty()) return std::string(v);
  }
  return {};
}

}  // namespace

std::string ResolveCustomSummary(const CustomElem* elem) {
  if (!elem) return i18n::T("msg_new_fallback");
  std::string text(Trim(elem->summary));
  if (text.empty()) text = FromCustomData(elem->customData);
  if (text.empty()) return i18n::T("msg_new_fallback");
  return CutCodePoints(text, kSummaryCodePoints);
}

}  // namespace pc::vymodel
