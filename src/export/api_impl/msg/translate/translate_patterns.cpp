/*
 * Holds the compiled patterns behind the accessors, each built at its first use and then shared by
 * all callers. The function-local statics make that first use thread-safe, and a compiled RE2 can
 * be matched from several threads at once.
 */
#include "export/api_impl/msg/translate/translate_patterns.h"

#include <re2/re2.h>

namespace pc::api_impl::msg_translate {
namespace {

// Compiled once and never destroyed: translation tasks may still run while the process exits.
const re2::RE2& compiledOnce(const char* text) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return *new re2::RE2(text, options);
}

}  // namespace

const re2::RE2& linkPattern() {
  // Both alternatives, with and without a scheme, must end in a letter, digit or slash, so a full
  // stop or comma after a link stays outside it.
  static const re2::RE2& p = compiledOnce(
      R"(((https?):\/\/[a-zA-Z0-9\.\-]+\.([a-zA-Z0-9]{2,4})(?:\d+)?(\/?[a-zA-Z0-9\.,\-~!@#$%^&*+?:_/=<>\|\(\)]*)?([a-zA-Z0-9\/]{1}))|(([a-zA-Z0-9\.\-]+\.)?[a-zA-Z0-9\.\-]+\.([a-zA-Z0-9]{2,4})(?:\d+)?(\/?[a-zA-Z0-9\.,\-~!@#$%^&*+?:_/=<>\|\(\)]*)?([a-zA-Z0-9\/]{1})))");
  return p;
}

const re2::RE2& emailPattern() {
  static const re2::RE2& p = compiledOnce(R"(([A-Za-z0-9_\-\.])+\@([A-Za-z0-9_\-\.])+\.([A-Za-z]{2,8}))");
  return p;
}

const re2::RE2& bracketPattern() {
  static const re2::RE2& p = compiledOnce(R"(\[[^\[\]]*\])");
  return p;
}

const re2::RE2& placeholderPattern() {
  static const re2::RE2& p = compiledOnce(R"(\[__ph_(\d+)__\])");
  return p;
}

const re2::RE2& loosePlaceholderPattern() {
  static const re2::RE2& p =
      compiledOnce(R"((?i)(?:\[\s*_\s*_\s*ph\s*_\s*(\d+)\s*_\s*_\s*\]|__\s*ph\s*_\s*(\d+)\s*__))");
  return p;
}

const re2::RE2& nothingToTranslatePattern() {
  // Symbols are not in the class: "12:30" matches whole, but "1+1" does not and still counts as
  // text to translate.
  static const re2::RE2& p = compiledOnce(R"([\d\p{P}\p{Z}\s]*)");
  return p;
}

}  // namespace pc::api_impl::msg_translate
