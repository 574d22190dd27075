/*
 * Stores the host's language package as the text it was given and turns it into a table of texts
 * on demand. Writing decodes first, stores next and applies last, so a package that is malformed
 * or can't be stored leaves the texts in use as they were. Loading and writing select entries
 * through the same filter. Building the host's answer also changes state: it sets the current
 * language and applies the stored overlay before it reads the table.
 */
#include "export/api_impl/core/startup/language_package.h"

#include <nlohmann/json.hpp>

#include "compat/kv/kv.h"
#include "compat/platform/env.h"
#include "export/api_impl/core/startup/stored_switches.h"
#include "tools/jsonx/jsonx.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::startup {
namespace {

constexpr std::string_view kPackageKey = "package";

bool IsReservedPackageKey(std::string_view key) {
  return key == "language" || key == "packageVersion" || key == "data";
}

// The text entries of a package object: of its "data" object when it has one, else of the record.
i18n::Table OverlayOf(const nlohmann::json& doc) {
  // With {"data":{"ok":"Yes"},"title":"T"} only "ok" is taken. If "data" is missing or not an
  // object, the top level is read instead, which is why "data" itself is among the reserved keys.
  const auto data = doc.find("data");
  const nlohmann::json& entries = data != doc.end() && data->is_object() ? *data : doc;
  i18n::Table table;
  for (const auto& [key, value] : entries.items()) {
    // Numbers, nested objects and nulls are skipped rather than failing the whole package.
    if (value.is_string() && !IsReservedPackageKey(key)) table[key] = value.get<std::string>();
  }
  return table;
}

}  // namespace

std::optional<i18n::Table> loadLanguageOverlay() {
  auto bytes = kv::GetBytes(kv::kScopeLanguagePkg, kPackageKey);
  if (!bytes) return std::nullopt;
  auto doc = jsonx::ParseTree<nlohmann::json>(*bytes);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return OverlayOf(doc);
}

errs::Error PutLanguagePackageSync(std::string_view text) {
  if (text.empty()) return nullptr;
  auto parsed = jsonx::ReadTree(text);
  if (!parsed) return errs::New("language package: " + errs::Text(parsed.error()));
  const nlohmann::json& doc = *parsed;
  if (!doc.is_object()) return errs::New("language package: not a JSON object");
  if (auto err = kv::PutBytes(kv::kScopeLanguagePkg, kPackageKey, text)) return err;
  i18n::ApplyOverlay(OverlayOf(doc));
  return nullptr;
}

std::string LanguagePackageJSON() {
  nlohmann::ordered_json out;
  out["data"] = nlohmann::json::object();
  out["language"] = "";
  if (platform::IsAppEnvInitialized()) {
    // An empty stored type means the host has chosen none, so the current language stands in
    // before normalising.
    std::string stored = ReadLanguageTypeFromEnckv();
    std::string lang = i18n::Normalize(stored.empty() ? i18n::GetCurrentLanguage() : stored);
    i18n::SetCurrentLanguage(lang);
    if (auto overlay = loadLanguageOverlay(); overlay && !overlay->empty()) i18n::ApplyOverlay(*overlay);
    for (const auto& [key, text] : i18n::Pack(lang)) out["data"][key] = text;
    out["language"] = lang;
  }
  try {
    return jsonx::Dump(out);
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace pc::api_impl::startup
