/*
 * Keeps two host settings, the language type and the system notification switch, in the key-value
 * store with a copy of each in memory. Reads prefer the store and fall back to the copy; writes go
 * to the store first and update the copy only on success. Both settings share one class and differ
 * in key and normaliser. After another store becomes current, the reload must run so that the
 * copies match it.
 */
#include "export/api_impl/core/startup/stored_switches.h"

#include <mutex>
#include <shared_mutex>

#include "compat/kv/kv.h"
#include "compat/platform/strings.h"
#include "export/api_impl/core/startup/language_package.h"
#include "export/api_impl/core/startup/module_log.h"
#include "pkg/i18n/i18n.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::startup {
namespace {

// A stored text with its memory copy.
class StoredText {
 public:
  // Only a view of the key is kept, so the text behind it must outlive this object, which here
  // lives until the process ends.
  explicit StoredText(std::string_view key) : key_(key) {}

  // `normalise` turns the stored bytes into the value; an empty value clears the copy.
  template <class Normalise>
  std::string Read(Normalise&& normalise) {
    // The store is read without holding the lock, which guards only the copy.
    auto bytes = kv::GetBytes(kv::kScopeBlank, key_);
    if (bytes && !bytes->empty()) {
      // Text that is stored but not acceptable counts as an answer: a switch stored as "maybe"
      // normalises to empty, clears the copy and returns empty, without falling back to the older
      // value.
      std::string value = normalise(*bytes);
      std::unique_lock lock(mu_);
      copy_ = value;
      return value;
    }
    // Nothing stored, or an empty entry: the last known value answers.
    std::shared_lock lock(mu_);
    return copy_;
  }

  // The copy follows the store now current: a value of a store that is gone must not answer.
  template <class Normalise>
  void Reload(Normalise&& normalise) {
    auto bytes = kv::GetBytes(kv::kScopeBlank, key_);
    // Unlike a read, a missing entry empties the copy here instead of leaving it to answer.
    std::string value = bytes && !bytes->empty() ? normalise(*bytes) : std::string();
    std::unique_lock lock(mu_);
    copy_ = std::move(value);
  }

  // Stores first, then takes the lock for the copy.
  errs::Error Write(const std::string& value) {
    // A failed store returns before the copy is touched, so memory never holds a value the store
    // refused.
    if (auto err = kv::PutBytes(kv::kScopeBlank, key_, std::string_view(value))) return err;
    std::unique_lock lock(mu_);
    copy_ = value;
    return nullptr;
  }

 private:
  std::string_view key_;
  std::shared_mutex mu_;
  std::string copy_;
};

StoredText& LanguageType() {
  static auto* s = new StoredText(kLanguageTypeKey);
  return *s;
}

StoredText& SysNtfOpen() {
  static auto* s = new StoredText(kSysNtfOpenKey);
  return *s;
}

std::string NormalizeLanguageType(std::string_view b) { return std::string(platform::TrimSpace(b)); }

}  // namespace

void ReloadStoredSwitches() {
  LanguageType().Reload(&NormalizeLanguageType);
  SysNtfOpen().Reload(&NormalizeSysNtfOpen);
}

std::string ReadLanguageTypeFromEnckv() { return LanguageType().Read(&NormalizeLanguageType); }

errs::Error SetLanguageTypeStatic(std::string_view language) {
  const std::string lang(platform::TrimSpace(language));
  // Rejected up front because a read treats an empty entry as nothing stored, so an empty write
  // could not be told from no choice.
  if (lang.empty()) return errs::New("language empty");
  if (auto err = LanguageType().Write(lang)) {
    biz::ProcessWarn("", kModule, "SetLanguageTypeStatic PutBytes failed err=%v lang=%v", err, lang);
    return err;
  }
  i18n::SetCurrentLanguage(lang);
  // The stored package is applied again after the language changes, so the host's own texts stay
  // in force on top of the new language.
  if (auto overlay = loadLanguageOverlay(); overlay && !overlay->empty()) i18n::ApplyOverlay(*overlay);
  biz::ProcessInfo("", kModule, "SetLanguageTypeStatic ok lang=%v", lang);
  return nullptr;
}

// " On\n" becomes "on", while "yes", "1" and blank text become empty, which callers take as no
// valid value.
std::string NormalizeSysNtfOpen(std::string_view text) {
  auto v = platform::ToLowerAscii(platform::TrimSpace(text));
  return v == "on" || v == "off" ? v : std::string();
}

std::string ReadSysNtfOpenFromEnckv() {
  return SysNtfOpen().Read([](std::string_view b) { return NormalizeSysNtfOpen(b); });
}

errs::Error SetSysNtfOpenStatic(std::string_view value) {
  // The normalised form is what gets stored, so "OFF" is kept as "off".
  const std::string v = NormalizeSysNtfOpen(value);
  if (v.empty()) return errs::New("sys_ntf_open must be on or off");
  if (auto err = SysNtfOpen().Write(v)) {
    biz::ProcessWarn("", kModule, "SetSysNtfOpenStatic PutBytes failed err=%v val=%v", err, v);
    return err;
  }
  biz::ProcessInfo("", kModule, "SetSysNtfOpenStatic ok val=%v", v);
  return nullptr;
}

}  // namespace pc::api_impl::startup
