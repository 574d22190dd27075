/*
 * Reads loosely typed account JSON into records and writes the account form for the host. Texts
 * are parsed into a tree, then picked apart by kind checks, so an unexpected kind mostly yields a
 * default or none instead of an error. Language lists go through one of two readers, for objects
 * or plain texts, and object lists are then normalised. The functions share no state.
 */
#include "export/api_impl/core/instance/account_json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "pkg/ccontext/trim.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::core {
namespace {

using ccontext::TrimSpace;
using nlohmann::json;

// Broken text gives a discarded tree, which is neither object nor array, so the kind checks of the
// callers reject it as well.
json parseLenient(std::string_view bytes) { return jsonx::ParseTree<json>(bytes); }

std::string textMember(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A whole base-10 integer with an optional sign, nothing else; none otherwise.
std::optional<int64_t> parseDecimalInt64(std::string_view s) {
  // std::from_chars accepts a minus but no plus, so one plus is taken off first: "+5" gives 5,
  // "++5" gives none.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // The end check refuses trailing characters, as in "12x"; a number beyond 64 bits fails through
  // the error code.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A flag of the member settings: booleans as they are, numbers true when not 0, texts only for
// "1" and "true"; null and every other kind false.
bool settingFlag(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_float()) return v.get<double>() != 0;
  // The unsigned test comes before the integer one because is_number_integer is also true for
  // unsigned values.
  if (v.is_number_unsigned()) return v.get<uint64_t>() != 0;
  if (v.is_number_integer()) return v.get<int64_t>() != 0;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return s == "1" || s == "true";
  }
  return false;
}

// All or nothing: one entry of a wrong kind, or a code or name that is not a text, discards the
// whole list. A null entry becomes an empty item, which normalising later drops for its blank
// code.
std::optional<std::vector<TranslateLang>> langObjects(const json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<TranslateLang> out;
  for (const auto& item : j) {
    if (item.is_null()) {
      out.push_back({});
      continue;
    }
    if (!item.is_object()) return std::nullopt;
    TranslateLang l;
    for (const char* key : {"code", "name"}) {
      auto it = item.find(key);
      if (it == item.end() || it->is_null()) continue;
      if (!it->is_string()) return std::nullopt;
      (std::string_view(key) == "code" ? l.code : l.name) = it->get<std::string>();
    }
    out.push_back(std::move(l));
  }
  return out;
}

// Null and blank entries are skipped, but any other non-text entry fails the whole list. Names
// stay empty, and repeated codes are kept.
std::optional<std::vector<TranslateLang>> langTexts(const json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<TranslateLang> out;
  for (const auto& item : j) {
    if (item.is_null()) continue;
    if (!item.is_string()) return std::nullopt;
    std::string code = TrimSpace(item.get_ref<const std::string&>());
    if (!code.empty()) out.push_back({std::move(code), {}});
  }
  return out;
}

}  // namespace

std::optional<accountCache> accountCacheFromLoginAccountJSON(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const json j = parseLenient(bytes);
  if (!j.is_object()) return std::nullopt;
  accountCache c;
  c.Info.accountId = TrimSpace(textMember(j, "accountId"));
  if (c.Info.accountId.empty()) return std::nullopt;
  c.Info.accountNo = TrimSpace(textMember(j, "accountNo"));
  if (c.Info.accountNo.empty()) c.Info.accountNo = c.Info.accountId;
  c.Info.email = TrimSpace(textMember(j, "email"));
  c.HasModifyNick = true;
  // Only integer kinds count here; a version sent as the text "12" leaves the field at its
  // default, unlike in parseInt64Any.
  if (auto it = j.find("version"); it != j.end() && it->is_number_integer()) c.Version = it->get<int64_t>();
  return c;
}

std::string marshalAccountInfoJSON(const std::optional<AccountInfo>& info) {
  if (!info) return "{}";
  try {
    // The replace handler puts a substitute character in place of invalid UTF-8, where the default
    // handler would throw.
    return json{{"accountId", info->accountId}, {"accountNo", info->accountNo}, {"email", info->email}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

std::string marshalAccountInfoChangedJSON(const std::optional<AccountInfo>& info) {
  return stripAccountFaceJSON(marshalAccountInfoJSON(info));
}

std::string stripAccountFaceJSON(std::string_view text) {
  // The engine's profile keeps its key order for the host.
  nlohmann::ordered_json j = jsonx::ParseTree<nlohmann::ordered_json>(text);
  // Broken text also fails this test and goes back as it came. An object is written out again in
  // compact form, so its spacing can change even when neither key was there.
  if (!j.is_object()) return std::string(text);
  j.erase("nickname");
  j.erase("avatar");
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool inferHasModifyNick(std::string_view accountNo, std::string_view nickname) {
  // "1001" and " 1001 " are equal after trimming and give false; a blank on either side gives
  // true.
  const std::string no = TrimSpace(accountNo);
  const std::string nick = TrimSpace(nickname);
  return no.empty() || nick.empty() || no != nick;
}

int64_t parseInt64Any(const json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    // A value above the signed maximum, such as 9223372036854775808, gives 0 instead of wrapping
    // to a negative number.
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    // Truncation goes toward zero, so -7.9 gives -7. The negated range test also turns NaN into 0,
    // because comparisons with NaN are false.
    const double d = std::trunc(value.get<double>());
    // Outside the 64-bit range the conversion has no defined result.
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) return 0;
    return static_cast<int64_t>(d);
  }
  if (value.is_string()) return parseDecimalInt64(TrimSpace(value.get_ref<const std::string&>())).value_or(0);
  return 0;
}

std::vector<TranslateLang> parseTranslateLangsJSON(std::string_view bytes) {
  const std::string text = TrimSpace(bytes);
  if (text.empty() || text == "null") return {};
  const json j = parseLenient(text);
  // The brace search is only a cheap hint: ["a{b"] enters this branch, fails as an object list and
  // is then read as texts below.
  if (text.front() == '[' && text.find('{') != std::string::npos) {
    if (auto objs = langObjects(j)) return normalizeTranslateLangItems(*objs);
  }
  return langTexts(j).value_or(std::vector<TranslateLang>{});
}

std::vector<TranslateLang> normalizeTranslateLangItems(const std::vector<TranslateLang>& items) {
  std::vector<TranslateLang> out;
  std::set<std::string> seen;
  for (const auto& item : items) {
    TranslateLang l{TrimSpace(item.code), TrimSpace(item.name)};
    // The first entry of a code wins, even with a blank name: "en" without a name followed by "en"
    // named "English" keeps the nameless one.
    if (l.code.empty() || !seen.insert(l.code).second) continue;
    out.push_back(std::move(l));
  }
  return out;
}

std::string translateLangNameOf(const std::vector<TranslateLang>& items, std::string_view code) {
  const std::string c = TrimSpace(code);
  for (const auto& item : items) {
    // Only the argument was trimmed, so the entries are expected to hold trimmed codes, as the
    // normaliser leaves them.
    if (item.code != c) continue;
    if (!item.name.empty()) return item.name;
    break;
  }
  return c;
}

platformAccountSettingView accountSettingFromExtProp(const json* setting) {
  platformAccountSettingView v;
  if (!setting || !setting->is_object()) return v;
  // A missing key keeps the default of true, while a key that is present with null reads as false.
  if (auto it = setting->find("friendNeedVerify"); it != setting->end()) v.FriendNeedVerify = settingFlag(*it);
  if (auto it = setting->find("allowAddByInviteCode"); it != setting->end()) v.AllowAddByInviteCode = settingFlag(*it);
  if (auto it = setting->find("accountId"); it != setting->end() && it->is_string()) v.AccountID = it->get<std::string>();
  return v;
}

}  // namespace pc::api_impl::core
