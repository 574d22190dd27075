#include "internal/interaction/ws_envelope.h"

#include <array>

#include "internal/interaction/self_describing.h"

namespace pc::interaction {
namespace {

constexpr std::array kReqFields = {
    FieldDesc{"ReqIdentifier", FieldKind::Int}, FieldDesc{"Token", FieldKind::Text},
    FieldDesc{"SendID", FieldKind::Text},       FieldDesc{"OperationID", FieldKind::Text},
    FieldDesc{"MsgIncr", FieldKind::Text},      FieldDesc{"SpaceId", FieldKind::Text},
    FieldDesc{"Data", FieldKind::Bytes},
};
constexpr RecordDesc kReqDesc{"GeneralWsReq", kReqFields};

constexpr std::array kRespFields = {
    FieldDesc{"ReqIdentifier", FieldKind::Int}, FieldDesc{"ErrCode", FieldKind::Int},
    FieldDesc{"ErrMsg", FieldKind::Text},       FieldDesc{"MsgIncr", FieldKind::Text},
    FieldDesc{"OperationID", FieldKind::Text},  FieldDesc{"SpaceId", FieldKind::Text},
    FieldDesc{"Data", FieldKind::Bytes},
};
constexpr RecordDesc kRespDesc{"GeneralWsResp", kRespFields};

std::string& Text(std::vector<FieldValue>& v, size_t i) { return std::get<std::string>(v[i]); }

}  // namespace

std::string StreamEncoder::Encode(const GeneralWsReq& req) const {
  const FieldValue values[] = {req.ReqIdentifier, req.Token,   req.SendID, req.OperationID,
                               req.MsgIncr,       req.SpaceId, req.Data};
  std::string out;
  EncodeRecordStream(kReqDesc, kRequestTypeNumber, values, out);
  return out;
}

std::string StreamEncoder::Encode(const GeneralWsResp& resp, int64_t type_number) const {
  const FieldValue values[] = {resp.ReqIdentifier, resp.ErrCode, resp.ErrMsg, resp.MsgIncr,
                               resp.OperationID,   resp.SpaceId, resp.Data};
  std::string out;
  EncodeRecordStream(kRespDesc, type_number, values, out);
  return out;
}

errs::Error StreamEncoder::Decode(std::string_view stream, GeneralWsResp& out) const {
  auto v = DecodeRecordStream(kRespDesc, stream);
  if (!v) return errs::Wrap(v.error());
  out.ReqIdentifier = std::get<int64_t>((*v)[0]);
  out.ErrCode = std::get<int64_t>((*v)[1]);
  out.ErrMsg = std::move(Text(*v, 2));
  out.MsgIncr = std::move(Text(*v, 3));
  out.OperationID = std::move(Text(*v, 4));
  out.SpaceId = std::move(Text(*v, 5));
  out.Data = std::move(Text(*v, 6));
  return nullptr;
}

errs::Error StreamEncoder::Decode(std::string_view stream, GeneralWsReq& out) const {
  auto v = DecodeRecordStream(kReqDesc, stream);
  if (!v) return errs::Wrap(v.error());
  out.ReqIdentifier = std::get<int64_t>((*v)[0]);
  out.Token = std::move(Text(*v, 1));
  out.SendID = std::move(Text(*v, 2));
  out.OperationID = std::move(Text(*v, 3));
  out.MsgIncr = std::move(Text(*v, 4));
  out.SpaceId = std::move(Text(*v, 5));
  out.Data = std::move(Text(*v, 6));
  return nullptr;
}

}  // namespace pc::interaction
