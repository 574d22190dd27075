// The field tables of the two envelopes, shared by the client's and the server's direction of the
// codec so that both write and read the same descriptions.
#pragma once

#include <array>

#include "internal/interaction/self_describing.h"

namespace pc::interaction {

inline constexpr std::array kGeneralWsReqFields = {
    FieldDesc{"ReqIdentifier", FieldKind::Int}, FieldDesc{"Token", FieldKind::Text},
    FieldDesc{"SendID", FieldKind::Text},       FieldDesc{"OperationID", FieldKind::Text},
    FieldDesc{"MsgIncr", FieldKind::Text},      FieldDesc{"SpaceId", FieldKind::Text},
    FieldDesc{"Data", FieldKind::Bytes},
};
inline constexpr RecordDesc kGeneralWsReqDesc{"GeneralWsReq", kGeneralWsReqFields};

inline constexpr std::array kGeneralWsRespFields = {
    FieldDesc{"ReqIdentifier", FieldKind::Int}, FieldDesc{"ErrCode", FieldKind::Int},
    FieldDesc{"ErrMsg", FieldKind::Text},       FieldDesc{"MsgIncr", FieldKind::Text},
    FieldDesc{"OperationID", FieldKind::Text},  FieldDesc{"SpaceId", FieldKind::Text},
    FieldDesc{"Data", FieldKind::Bytes},
};
inline constexpr RecordDesc kGeneralWsRespDesc{"GeneralWsResp", kGeneralWsRespFields};

}  // namespace pc::interaction
