// One long-connection frame: the encoded envelope inside one gzip member.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "internal/interaction/ws_envelope.h"
#include "tools/errs/errs.h"

namespace pc::interaction {

std::expected<std::string, errs::Error> EncodeRequestFrame(const GeneralWsReq& req);

// Inflation failures come back as 10201, decoding failures as 10202, each wrapping the cause.
std::expected<GeneralWsResp, errs::Error> DecodeResponseFrame(std::string_view frame);

// The server's direction (development node, tests).
std::expected<std::string, errs::Error> EncodeResponseFrame(const GeneralWsResp& resp,
                                                            int64_t type_number = kRequestTypeNumber);
std::expected<GeneralWsReq, errs::Error> DecodeRequestFrame(std::string_view frame);

}  // namespace pc::interaction
