// Comparison of texts typed by people, where letter case carries no meaning.
#pragma once

#include <string_view>

namespace pc::utils {

// True when both texts are equal after Unicode full case folding ("STRASSE" equals "straße").
bool EqualFoldUnicode(std::string_view a, std::string_view b);

}  // namespace pc::utils
