/*
 * Turns requests into self-describing streams and streams back into responses. Values travel by
 * position, so their order here must match the field tables that drive the codec.
 */
#include "internal/interaction/ws_envelope.h"

#include "internal/interaction/ws_envelope_desc.h"

namespace pc::interaction {

std::string StreamEncoder::Encode(const GeneralWsReq& req) const {
  const FieldValue values[] = {req.ReqIdentifier, req.Token,   req.SendID, req.OperationID,
                               req.MsgIncr,       req.SpaceId, req.Data};
  std::string out;
  EncodeRecordStream(kGeneralWsReqDesc, kRequestTypeNumber, values, out);
  return out;
}

errs::Error StreamEncoder::Decode(std::string_view stream, GeneralWsResp& out) const {
  auto v = DecodeRecordStream(kGeneralWsRespDesc, stream);
  if (!v) return errs::Wrap(v.error());
  // Moves the string out of the decoded values, so each index may be taken only once. Index and
  // type follow kGeneralWsRespFields; std::get throws on a wrong type.
  auto text = [&](size_t i) { return std::move(std::get<std::string>((*v)[i])); };
  out.ReqIdentifier = std::get<int64_t>((*v)[0]);
  out.ErrCode = std::get<int64_t>((*v)[1]);
  out.ErrMsg = text(2);
  out.MsgIncr = text(3);
  out.OperationID = text(4);
  out.SpaceId = text(5);
  out.Data = text(6);
  return nullptr;
}

}  // namespace pc::interaction
