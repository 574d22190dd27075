/*
 * Translates text keys into the current language and fills named placeholders. Two embedded packs
 * are decoded on first need, and each change of language or overlay rebuilds one merged table from
 * them. Readers copy the table pointers under the lock and search after releasing it, so a rebuild
 * never disturbs a lookup in progress. The paths that rebuild or export tables first make sure the
 * packs are loaded.
 */
#include "pkg/i18n/i18n.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "compat/res/embedded.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::i18n {
namespace {

constexpr std::string_view kEnglish = "en-US";
constexpr std::string_view kChinese = "zh-CN";

using TablePtr = std::shared_ptr<const Table>;

// Published tables are never changed in place: a rebuild swaps in a new table.
struct State {
  std::shared_mutex mu;
  bool loaded = false;
  TablePtr en = std::make_shared<Table>();
  TablePtr zh = std::make_shared<Table>();
  TablePtr overlay = std::make_shared<Table>();
  TablePtr merged = std::make_shared<Table>();
  std::string current{kEnglish};
};

// Never destroyed: engine threads still translate texts while the process exits.
State& state() {
  static auto* s = new State();
  return *s;
}

// A pack that is not embedded gives an empty table, so lookups fall through to the next source
// instead of failing.
TablePtr DecodePack(std::string_view path) {
  auto bytes = res::Find(path);
  return std::make_shared<Table>(bytes ? DecodePackText(*bytes) : Table{});
}

// The caller holds the lock exclusively. Layer order matters: emplace lets English fill only the
// keys the language lacks, while the overlay's assignment replaces what is there. With zh "A", en
// "B" and overlay "C" the result is "C"; without the overlay it is "A".
void RebuildLocked(State& s) {
  const TablePtr& own = s.current == kChinese ? s.zh : s.en;
  auto merged = std::make_shared<Table>(*own);
  if (s.current != kEnglish) {
    for (auto& [k, v] : *s.en) merged->emplace(k, v);
  }
  for (auto& [k, v] : *s.overlay) (*merged)[k] = v;
  s.merged = std::move(merged);
}

// Needs the exclusive lock. The flag is tested again here because several threads can find the
// packs unloaded under the shared lock, and only the first should decode them.
void EnsureLoadedLocked(State& s) {
  if (s.loaded) return;
  s.zh = DecodePack("i18n/zh-CN.json");
  s.en = DecodePack("i18n/en-US.json");
  s.loaded = true;
  RebuildLocked(s);
}

std::string Lookup(std::string_view key) {
  if (key.empty()) return {};
  State& s = state();
  TablePtr merged, en;
  {
    std::shared_lock lock(s.mu);
    if (s.loaded) {
      merged = s.merged;
      en = s.en;
    }
  }
  // A shared lock cannot be upgraded, so it is released before the exclusive one is taken.
  if (!merged) {
    std::unique_lock lock(s.mu);
    EnsureLoadedLocked(s);
    merged = s.merged;
    en = s.en;
  }
  if (auto it = merged->find(key); it != merged->end() && !it->second.empty()) return it->second;
  // An empty text counts as missing. An empty Chinese entry still holds its key in the merged
  // table, so English is asked separately: zh "" and en "Save" give "Save".
  if (auto it = en->find(key); it != en->end() && !it->second.empty()) return it->second;
  return std::string(key);
}

void ReplaceAll(std::string& text, const std::string& from, std::string_view to) {
  // The search resumes after the inserted value, so a value containing its own placeholder does
  // not loop: replacing "{a}" with "x{a}" happens once.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

template <class Pairs>
std::string Translate(std::string_view key, const Pairs& pairs) {
  std::string text = Lookup(key);
  auto it = pairs.begin();
  while (it != pairs.end()) {
    auto name = it++;
    if (it == pairs.end()) break;  // a trailing name without value is ignored
    // Pairs apply in order to the text as it stands, so a later pair also fills placeholders
    // brought in by an earlier value: "{a}" with a="{b}", then b="1", ends as "1".
    ReplaceAll(text, "{" + std::string(*name) + "}", *it++);
  }
  return text;
}

}  // namespace

Table DecodePackText(std::string_view bytes) {
  Table table;
  if (bytes.empty()) return table;
  auto doc = jsonx::ParseTree<nlohmann::json>(bytes);
  if (!doc.is_object()) return table;
  for (auto& [k, v] : doc.items()) {
    // One value that is not a string discards the whole pack, including entries already read.
    if (!v.is_string()) return {};
    table.emplace(k, v.get<std::string>());
  }
  return table;
}

// Only the prefix decides: "zh_Hant_TW" becomes "zh-hant-tw" and then zh-CN, while "fr" or a blank
// tag gives en-US.
std::string Normalize(std::string_view tag) {
  std::string t = text::ToLowerAscii(text::TrimSpace(tag));
  if (t.empty()) return std::string(kEnglish);
  std::replace(t.begin(), t.end(), '_', '-');
  if (t.starts_with("en")) return std::string(kEnglish);
  if (t.starts_with("zh")) return std::string(kChinese);
  return std::string(kEnglish);
}

void SetCurrentLanguage(std::string_view tag) {
  State& s = state();
  std::unique_lock lock(s.mu);
  EnsureLoadedLocked(s);
  s.current = Normalize(tag);
  RebuildLocked(s);
}

std::string GetCurrentLanguage() {
  State& s = state();
  std::shared_lock lock(s.mu);
  return s.current;
}

bool LanguageIsEn() { return Normalize(GetCurrentLanguage()) == kEnglish; }

// The new overlay replaces the previous one entirely; keys from an earlier call do not survive. It
// is built before the lock is taken, to keep readers waiting less.
void ApplyOverlay(const Table& texts) {
  auto overlay = std::make_shared<Table>();
  for (auto& [k, v] : texts) {
    if (!text::IsBlank(k)) overlay->emplace(k, v);
  }
  State& s = state();
  std::unique_lock lock(s.mu);
  EnsureLoadedLocked(s);
  s.overlay = std::move(overlay);
  RebuildLocked(s);
}

Table Pack(std::string_view tag) {
  std::string lang = Normalize(tag);
  TablePtr en, own, overlay;
  {
    State& s = state();
    std::unique_lock lock(s.mu);
    EnsureLoadedLocked(s);
    en = s.en;
    own = lang == kChinese ? s.zh : s.en;
    overlay = s.overlay;
  }
  Table out;
  // Later layers overwrite earlier ones, here with empty texts too, unlike a lookup. The result is
  // the caller's own copy.
  if (lang != kEnglish) out = *en;
  for (auto& [k, v] : *own) out[k] = v;
  for (auto& [k, v] : *overlay) out[k] = v;
  return out;
}

std::string T(std::string_view key, std::initializer_list<std::string_view> pairs) {
  return Translate(key, pairs);
}

std::string T(std::string_view key, const std::vector<std::string>& pairs) { return Translate(key, pairs); }

std::string FormatFromLangKey(std::string_view word) {
  static const auto* kAliases = new std::map<std::string_view, std::string_view>{
      {"Today", "time_today"},         {"Yesterday", "time_yesterday"}, {"ThisMonth", "time_this_month"},
      {"Year", "time_year"},           {"Day", "time_day"},             {"Unit_Hour", "time_unit_hour"},
      {"Unit_Day", "time_unit_day"},   {"Month_1", "time_month_1"},     {"Month_2", "time_month_2"},
      {"Month_3", "time_month_3"},     {"Month_4", "time_month_4"},     {"Month_5", "time_month_5"},
      {"Month_6", "time_month_6"},     {"Month_7", "time_month_7"},     {"Month_8", "time_month_8"},
      {"Month_9", "time_month_9"},     {"Month_10", "time_month_10"},   {"Month_11", "time_month_11"},
      {"Month_12", "time_month_12"},
  };
  // A word without an alias is used as the key itself, and comes back unchanged when no table has
  // it.
  auto it = kAliases->find(word);
  return T(it != kAliases->end() ? it->second : word);
}

std::string IM_ChatList_DraftMessage_Message_General(std::string_view value) {
  return T("conv_draft", {"body", value});
}

}  // namespace pc::i18n
