// The own member record of a space as the platform sends it (a notice's `spaceMember`, a joined
// space's member): who it is and the face shown in that space.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "compat/vymodel/ids.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::core {

struct SpaceMemberFace {
  std::string accountId;  // trimmed, never blank
  std::string nickname;   // trimmed; empty when not a text
  vymodel::AvatarRef avatar;  // `avatar.providerId` and `avatar.objectKey` as sent; no object id
  int64_t version = 0;
};

// A JSON object is required (else the decoding error); a blank or missing `accountId` gives 50125
// "err_acct_not_found".
std::expected<SpaceMemberFace, errs::Error> parseSpaceMemberFaceJSON(std::string_view bytes);

}  // namespace pc::api_impl::core
