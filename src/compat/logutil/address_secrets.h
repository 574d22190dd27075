// Secrets carried in the query of an address: the values of the sensitive keys, and the signature
// of a signed address with the expiry it signs. Every line of the process log passes through here
// once this package is loaded, so a text without "://" costs one scan and nothing more.
#pragma once

#include <string>
#include <string_view>

namespace pc::logutil {

// False when the text holds no address ("://"): the quick test before masking.
bool HoldsAddress(std::string_view text);

// In every address of the text ("scheme://" up to white space, a quote, an angle bracket or a
// backslash other than the JSON escape "\u0026"), the query values (also those after "#", as in
// "#?key=value" or "#/page?key=value") of the sensitive keys, of "sig" and "signature", and of
// "exp" when the same address carries a signature, are replaced by "***" (keys compared without
// regard to letter case, URL escapes undone). Answers true with the whole masked text in `out`,
// or false, leaving `out` alone, when nothing needed masking.
bool MaskAddressSecrets(std::string_view text, std::string& out);

// The text with MaskAddressSecrets applied.
std::string WithAddressSecretsMasked(std::string_view text);

}  // namespace pc::logutil
