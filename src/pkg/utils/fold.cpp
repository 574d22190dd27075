/*
 * Folds whole strings before comparing them, since folding can change a text's length and a
 * character-by-character comparison would miss such matches.
 */
#include "pkg/utils/fold.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace pc::utils {
namespace {

icu::UnicodeString Folded(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return u;
}

}  // namespace

bool EqualFoldUnicode(std::string_view a, std::string_view b) { return Folded(a) == Folded(b); }

}  // namespace pc::utils
