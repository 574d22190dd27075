// The avatar reference that models keep in two columns, and its JSON text form.
#pragma once

#include <string>

namespace pc::model_struct {

// Same fields and JSON form as the host models' avatar reference.
struct AvatarRef {
  std::string ObjectId;    // "objectId", left out when empty; never stored in a model
  std::string ProviderId;  // "providerId"
  std::string ObjectKey;   // "objectKey"

  // Empty when the provider identifier or the object key is blank.
  bool IsEmpty() const;
  bool operator==(const AvatarRef&) const = default;
};

// Both texts trimmed, no object identifier.
AvatarRef AvatarRefOf(const std::string& providerId, const std::string& objectKey);
// The compact JSON object text, or "" when the reference is empty.
std::string AvatarJSON(const AvatarRef& ref);
// The reference read from JSON object text; anything else gives the empty reference.
AvatarRef ParseAvatarJSON(const std::string& text);

std::string TrimSpace(std::string_view s);

}  // namespace pc::model_struct
