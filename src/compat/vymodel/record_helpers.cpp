/*
 * Implements small methods of the host records: validity checks that treat whitespace as empty,
 * and one key format shared by both Key methods.
 */
#include "compat/vymodel/conversation.h"
#include "compat/vymodel/ids.h"
#include "compat/vymodel/node.h"
#include "compat/vymodel/text_util.h"

namespace pc::vymodel {

bool AvatarRef::IsEmpty() const { return Trim(providerId).empty() || Trim(objectKey).empty(); }

std::string ConvKey(std::string_view spaceId, int32_t convType, std::string_view convId) {
  // Only the space is trimmed: " s1 ", 101 and "c1" give "s1|101|c1", and a blank space gives
  // "|101|c1".
  std::string key(Trim(spaceId));
  key += '|';
  key += std::to_string(convType);
  key += '|';
  key += convId;
  return key;
}

std::string ConvIdentity::Key() const { return ConvKey(spaceId, convType, convId); }
std::string ConvVO::Key() const { return ConvKey(spaceId, convType, convId); }

bool LatestLoginInfo::IsValid() const {
  return !Trim(nodeId).empty() && !Trim(email).empty() && !Trim(password).empty() && loginType >= 1 &&
         loginType <= 3;
}

}  // namespace pc::vymodel
