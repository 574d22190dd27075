#include "internal/interaction/ws_frame.h"

#include "internal/interaction/gzip_compressor.h"
#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::interaction {

std::expected<std::string, errs::Error> EncodeRequestFrame(const GeneralWsReq& req) {
  return GzipCompressor().CompressWithPool(StreamEncoder().Encode(req));
}

std::expected<GeneralWsResp, errs::Error> DecodeResponseFrame(std::string_view frame) {
  auto raw = InflateFrame(frame);
  if (!raw) return std::unexpected(raw.error());
  GeneralWsResp out;
  if (errs::Error err = StreamEncoder().Decode(*raw, out)) return std::unexpected(StreamDecodeFailure(err));
  return out;
}

// The coded errors carry the innermost text only: the stacks of the inner links would otherwise
// end up in the reported message.
std::expected<std::string, errs::Error> InflateFrame(std::string_view frame) {
  auto raw = GzipCompressor().DecompressWithPool(frame);
  if (!raw) return std::unexpected(sdkerrs::ErrMsgDecompression()->WrapMsg(errs::Text(errs::Unwrap(raw.error()))));
  return raw;
}

errs::Error StreamDecodeFailure(const errs::Error& cause) {
  return sdkerrs::ErrMsgDecodeBinaryWs()->WrapMsg(errs::Text(errs::Unwrap(cause)));
}

}  // namespace pc::interaction
