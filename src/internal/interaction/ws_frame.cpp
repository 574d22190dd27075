#include "internal/interaction/ws_frame.h"

#include "internal/interaction/gzip_compressor.h"
#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::interaction {
namespace {

template <class Record>
std::expected<Record, errs::Error> DecodeFrame(std::string_view frame) {
  auto raw = GzipCompressor().DecompressWithPool(frame);
  if (!raw) return std::unexpected(sdkerrs::ErrMsgDecompression()->WrapMsg(errs::Text(raw.error())));
  Record out;
  if (errs::Error err = StreamEncoder().Decode(*raw, out)) {
    return std::unexpected(sdkerrs::ErrMsgDecodeBinaryWs()->WrapMsg(errs::Text(errs::Unwrap(err))));
  }
  return out;
}

}  // namespace

std::expected<std::string, errs::Error> EncodeRequestFrame(const GeneralWsReq& req) {
  return GzipCompressor().CompressWithPool(StreamEncoder().Encode(req));
}

std::expected<GeneralWsResp, errs::Error> DecodeResponseFrame(std::string_view frame) {
  return DecodeFrame<GeneralWsResp>(frame);
}

std::expected<std::string, errs::Error> EncodeResponseFrame(const GeneralWsResp& resp, int64_t type_number) {
  return GzipCompressor().CompressWithPool(StreamEncoder().Encode(resp, type_number));
}

std::expected<GeneralWsReq, errs::Error> DecodeRequestFrame(std::string_view frame) {
  return DecodeFrame<GeneralWsReq>(frame);
}

}  // namespace pc::interaction
