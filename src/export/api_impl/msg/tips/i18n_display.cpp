/*
 * Builds a display text from a translation key, or from the plain text when the key yields no
 * translation. Fillings go into the template one by one while link ranges are recorded, then
 * leftover placeholders are cut and the text is trimmed. Searching and erasing work on bytes but
 * ranges count UTF-16 units, so each position is converted, and each change to the text before a
 * link has to shift that link as well. Clamping comes last, on the finished text.
 */
#include "export/api_impl/msg/tips/i18n_display.h"

#include "pkg/i18n/i18n.h"
#include "tools/jsonx/utf8.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_tips {
namespace {

// Order matters: the forms with a comma come before the bare "{view}", which would otherwise match
// first and leave the comma behind.
constexpr std::string_view kViewForms[] = {",{view}", ", {view}", "\xEF\xBC\x8C{view}", "\xEF\xBC\x8C {view}",
                                           "{view}"};

int64_t utf16Of(std::string_view s) { return jsonx::utf8::Utf16Length(s); }

// Where an offset lands once [from, to) of the text is cut out.
int64_t afterCut(int64_t offset, int64_t from, int64_t to) {
  // Cutting [5, 11) leaves offset 3 alone, pulls 8 back to 5 and turns 20 into 14. A range wholly
  // inside the cut ends up empty.
  if (offset <= from) return offset;
  if (offset < to) return from;
  return offset - (to - from);
}

void moveActions(std::vector<vymodel::TextAction>& actions, int64_t from, int64_t to) {
  for (auto& a : actions) {
    a.start = afterCut(a.start, from, to);
    a.end = afterCut(a.end, from, to);
  }
}

// dropUnfilledPlaceholders, with the action ranges following the text they cover.
std::string dropUnfilled(std::string_view in, std::vector<vymodel::TextAction>* actions) {
  std::string text(in);
  for (std::string_view form : kViewForms) {
    size_t pos = 0;
    // pos stays where it is after an erase, because the text that followed the form now starts
    // there.
    while ((pos = text.find(form, pos)) != std::string::npos) {
      if (actions) {
        const int64_t from = utf16Of(std::string_view(text).substr(0, pos));
        moveActions(*actions, from, from + utf16Of(form));
      }
      text.erase(pos, form.size());
    }
  }
  const std::string_view trimmed = text::TrimSpace(text);
  // The lead is a pointer difference, so it is taken only when something is left after trimming.
  // Trailing blanks move no range here; resolveI18nDisplay clamps afterwards.
  if (actions && !trimmed.empty()) {
    const auto lead = static_cast<int64_t>(trimmed.data() - text.data());  // ASCII blanks: bytes are units
    if (lead > 0) moveActions(*actions, 0, lead);
  }
  return std::string(trimmed);
}

std::string translatedOrEmpty(std::string_view key) {
  const std::string k = text::Trimmed(key);
  if (k.empty()) return {};
  std::string t = text::Trimmed(i18n::T(k));
  // A result equal to the key counts as no translation, which sends resolveI18nDisplay to the
  // plain text.
  return t == k ? std::string() : t;
}

}  // namespace

std::string dropUnfilledPlaceholders(std::string_view text) { return dropUnfilled(text, nullptr); }

DisplayText applyI18nTemplate(std::string_view tmpl, const std::vector<vymodel::I18nAction>& fillings) {
  DisplayText out;
  if (tmpl.empty()) return out;
  std::string text(tmpl);
  std::vector<vymodel::TextAction> links;
  for (const auto& f : fillings) {
    std::string value = text::Trimmed(f.text);
    if (!text::IsBlank(f.i18nText)) {
      // A nonempty translation beats the filling's own text. Unlike in translatedOrEmpty, a result
      // equal to the key is kept.
      if (std::string t = text::Trimmed(i18n::T(text::Trimmed(f.i18nText))); !t.empty()) value = std::move(t);
    }
    const std::string placeholder = "{" + f.name + "}";
    const size_t pos = text.find(placeholder);
    if (pos == std::string::npos) continue;
    const int64_t start = utf16Of(std::string_view(text).substr(0, pos));
    const int64_t length = utf16Of(value);
    text.replace(pos, placeholder.size(), value);
    // Later fillings may sit before an earlier link: its range moves with the text.
    const int64_t placeholderEnd = start + utf16Of(placeholder);
    const int64_t grown = length - utf16Of(placeholder);
    // Take "{a} met {b}" with b filled first as "Bob": its link is [8, 11). Filling a with "Anna"
    // then replaces 3 units by 4, so grown is 1 and the link becomes [9, 12).
    for (auto& l : links) {
      if (l.start >= placeholderEnd) {
        l.start += grown;
        l.end += grown;
      } else if (l.start <= start && l.end >= placeholderEnd) {
        l.end += grown;  // a value that itself held the placeholder
      }
    }
    if (!text::IsBlank(f.url) && length > 0) {
      vymodel::TextAction link;
      link.start = start;
      link.end = start + length;
      link.type = vymodel::kActionLink;
      link.content["url"] = f.url;
      links.push_back(std::move(link));
    }
  }
  // Runs after all fillings, so a "{view}" that was filled is already gone and keeps its comma.
  out.text = dropUnfilled(text, &links);
  out.actions.items = std::move(links);
  return out;
}

DisplayText resolveI18nDisplay(std::string_view key, std::string_view plain,
                               const std::vector<vymodel::I18nAction>& fillings,
                               const std::vector<vymodel::TextAction>& actions) {
  DisplayText out;
  if (std::string tmpl = translatedOrEmpty(key); !tmpl.empty()) {
    out = applyI18nTemplate(tmpl, fillings);
  } else {
    // The fallback uses neither the fillings nor any trimming; the caller's actions refer to this
    // exact text.
    out.text = std::string(plain);
    out.actions.items = actions;
  }
  out.actions = vymodel::ClampActions(out.text, out.actions);
  return out;
}

}  // namespace pc::api_impl::msg_tips
