// The conversation a message belongs to, as (type, identifier), and its normal form: the special
// conversations are always addressed by their fixed identifier and type.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc::protocol::sdkws {
struct MsgData;
}
namespace pc::sdk_struct {
struct MsgStruct;
}

namespace pc::conversation_msg {

struct msgConvKey {
  int32_t ConvType = 0;
  std::string ConvId;

  bool Valid() const { return ConvType > 0 && !ConvId.empty(); }
  auto operator<=>(const msgConvKey&) const = default;
};

// The fixed identifier of a special conversation type (200, 201, 202, 999); empty for others.
std::string_view fixedConvIdOf(int32_t convType);

// The identifier trimmed; a fixed identifier brings its own type whatever `convType` says. The
// type is not checked otherwise.
msgConvKey msgConvKeyOf(int32_t convType, std::string_view convId);

// A single chat is keyed by the peer: the sender, or the receiver when `own` sent it. Groups by
// the group, special types by their fixed identifier; any other type (or no message) gives the
// empty key.
msgConvKey msgConvKeyFromMsgData(const protocol::sdkws::MsgData* msg, std::string_view own);
msgConvKey msgConvKeyFromMsgStruct(const sdk_struct::MsgStruct* msg, std::string_view own);
// The key of the first message, in list order, that yields a valid one; else the empty key.
msgConvKey msgConvKeyFromMsgList(const std::vector<protocol::sdkws::MsgData>& list, std::string_view own);

}  // namespace pc::conversation_msg
