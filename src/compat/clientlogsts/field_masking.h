// The text a log field leaves the machine as. A field may carry a whole request body, as a JSON
// value or as text, so sensitive members are looked for at every depth, not only in the field's
// own key.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pc::clientlogsts {

// The "%v" text of the field `key` = `value`, with the value of every sensitive member (by
// logutil::isSensitiveKey) replaced by "***": the whole value when `key` is sensitive; members of
// a JSON value, or of a text holding JSON, at any depth (an object or array under a sensitive key
// replaced whole; such a text is written again compact with sorted keys); sensitive pairs in other
// text (form data); and the secrets of addresses (logutil::MaskAddressSecrets) in any text, as the
// process log masks payloads. Text without a secret stays as it was.
std::string ShippedFieldText(std::string_view key, const nlohmann::json& value);

}  // namespace pc::clientlogsts
