// One long-connection frame: the encoded envelope inside one gzip member.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "internal/interaction/ws_envelope.h"
#include "tools/errs/errs.h"

namespace pc::interaction {

std::expected<std::string, errs::Error> EncodeRequestFrame(const GeneralWsReq& req);

// Inflation failures come back as 10201, decoding failures as 10202, each carrying the cause's
// own text.
std::expected<GeneralWsResp, errs::Error> DecodeResponseFrame(std::string_view frame);

// The layers around a stream, for either direction: the inflated bytes of a frame (failures as
// 10201) and the coded error for a stream that does not decode (10202).
std::expected<std::string, errs::Error> InflateFrame(std::string_view frame);
errs::Error StreamDecodeFailure(const errs::Error& cause);

}  // namespace pc::interaction
