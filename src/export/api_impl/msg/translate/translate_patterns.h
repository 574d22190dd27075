// The patterns that find the pieces of a text that must come back from the translation service
// unchanged, and the placeholders that stand for them. All run on RE2: linear time whatever the
// text, leftmost-first like the service's own rules.
#pragma once

namespace re2 {
class RE2;
}

namespace pc::api_impl::msg_translate {

const re2::RE2& linkPattern();
const re2::RE2& emailPattern();
// A square-bracketed run without inner brackets (emoji tags are such runs).
const re2::RE2& bracketPattern();
// "[__ph_N__]" exactly as this client writes it.
const re2::RE2& placeholderPattern();
// A placeholder as the service may give it back: any letter case, blanks between the characters,
// or the bare form without brackets. The number is group 1 (bracketed) or group 2 (bare).
const re2::RE2& loosePlaceholderPattern();
// Zero or more digits, punctuation, separators and ASCII white space (the text is nothing to
// translate when it matches whole).
const re2::RE2& nothingToTranslatePattern();

}  // namespace pc::api_impl::msg_translate
