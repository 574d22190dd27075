/*
 * Turns responses into compressed frames and frames back into requests, in two layers: a record
 * stream driven by a type description, and gzip around it. The frame functions call the stream
 * functions, which can also be used alone on uncompressed data.
 */
#include "tools/frame_server/server_frame.h"

#include "internal/interaction/gzip_compressor.h"
#include "internal/interaction/ws_envelope_desc.h"
#include "internal/interaction/ws_frame.h"

namespace pc::interaction {

std::string EncodeResponseStream(const GeneralWsResp& resp, int64_t type_number) {
  // Values are matched to the description by position, so this order must follow
  // kGeneralWsRespDesc.
  const FieldValue values[] = {resp.ReqIdentifier, resp.ErrCode, resp.ErrMsg, resp.MsgIncr,
                               resp.OperationID,   resp.SpaceId, resp.Data};
  std::string out;
  EncodeRecordStream(kGeneralWsRespDesc, type_number, values, out);
  return out;
}

errs::Error DecodeRequestStream(std::string_view stream, GeneralWsReq& out) {
  auto v = DecodeRecordStream(kGeneralWsReqDesc, stream);
  if (!v) return errs::Wrap(v.error());
  // Moves the string out of the decoded values, so each index may be read only once. std::get
  // throws if the description gives that position another type.
  auto text = [&](size_t i) { return std::move(std::get<std::string>((*v)[i])); };
  out.ReqIdentifier = std::get<int64_t>((*v)[0]);
  out.Token = text(1);
  out.SendID = text(2);
  out.OperationID = text(3);
  out.MsgIncr = text(4);
  out.SpaceId = text(5);
  out.Data = text(6);
  return nullptr;
}

std::expected<std::string, errs::Error> EncodeResponseFrame(const GeneralWsResp& resp, int64_t type_number) {
  return GzipCompressor().CompressWithPool(EncodeResponseStream(resp, type_number));
}

std::expected<GeneralWsReq, errs::Error> DecodeRequestFrame(std::string_view frame) {
  auto raw = InflateFrame(frame);
  if (!raw) return std::unexpected(raw.error());
  GeneralWsReq out;
  // A null error means success; a failure is converted here, which keeps it distinct from the
  // inflation error returned above.
  if (errs::Error err = DecodeRequestStream(*raw, out)) return std::unexpected(StreamDecodeFailure(err));
  return out;
}

}  // namespace pc::interaction
