/*
 * Both strings are lowered into fresh UTF-8 copies, then the pattern's prefix table lets one
 * forward pass over the text find a match.
 */
#include "pkg/utils/kmp.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

namespace pc::utils {
namespace {

// The root locale keeps results independent of the machine's language settings.
std::string Lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

bool KMP(std::string_view text, std::string_view pattern) {
  const std::string t = Lower(text);
  const std::string p = Lower(pattern);
  if (p.empty()) return true;
  // Sizes are compared after lowering because case mapping can change the byte count.
  if (t.size() < p.size()) return false;
  // prefix[i]: length of the longest proper prefix of p[0..i] that is also its suffix.
  std::vector<size_t> prefix(p.size(), 0);
  for (size_t i = 1, k = 0; i < p.size(); ++i) {
    while (k > 0 && p[i] != p[k]) k = prefix[k - 1];
    if (p[i] == p[k]) ++k;
    prefix[i] = k;
  }
  // For aab in aaab, the third a drops k from 2 to 1, then back to 2, so b completes the match.
  for (size_t i = 0, k = 0; i < t.size(); ++i) {
    while (k > 0 && t[i] != p[k]) k = prefix[k - 1];
    if (t[i] == p[k]) ++k;
    if (k == p.size()) return true;
  }
  return false;
}

}  // namespace pc::utils
