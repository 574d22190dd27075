// The stored and sent form of a message's content.
#pragma once

#include <string>

#include "sdk_struct/msg_struct.h"

namespace pc::msgcontent {

// The element JSON that the content type selects, without local file paths, and without the
// upload UUIDs of parts that already have an object identifier. The record itself is not changed.
// A missing text-like element gives "null"; a missing media element gives "". Null message: "".
std::string MediaElemJSONForStorage(const sdk_struct::MsgStruct* msg);

}  // namespace pc::msgcontent
