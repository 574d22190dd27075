// A conversation looked up in every space. Not part of the store interface: the conversation engine
// asks for it at run time and goes without it when the store lacks it.
#pragma once

#include <optional>
#include <string>

#include "pkg/db/db_interface/db_interface.h"

namespace pc::db_interface {

class ConversationAnySpaceReader {
 public:
  virtual ~ConversationAnySpaceReader() = default;
  // The row of the first space (by space id) holding (convId, convType); none when no space does.
  virtual Result<std::optional<LocalConversation>> GetConversationAnySpace(Ctx ctx, const std::string& convId,
                                                                           int32_t convType) = 0;
};

}  // namespace pc::db_interface
