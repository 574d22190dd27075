// Records that hold secrets: stored protected, and failures never quote their content.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "compat/session/records.h"
#include "tools/errs/errs.h"

namespace pc::session {

// The store's errors as they are (not-found included).
std::expected<std::string, errs::Error> LoadSecretText(std::string_view key);
errs::Error SaveSecretText(std::string_view key, std::string_view text);

// Decodes the protected value of `key` into `out`; a value that does not decode gives
// "<what>: undecodable value".
template <class T>
errs::Error LoadSecretRecord(std::string_view key, std::string_view what, T& out) {
  auto text = LoadSecretText(key);
  if (!text) return text.error();
  if (jsonx::Read(*text, out)) return errs::New(std::string(what) + ": undecodable value");
  return nullptr;
}

template <class T>
errs::Error SaveSecretRecord(std::string_view key, const T& value) {
  return SaveSecretText(key, jsonx::Write(value));
}

}  // namespace pc::session
