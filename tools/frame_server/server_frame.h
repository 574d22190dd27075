// The server's direction of the long-connection frame codec: responses written, requests read.
// The client never needs it; the development node and the tests do. It shares the encoding, the
// envelope descriptions and the frame layers with the client's direction.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "internal/interaction/ws_envelope.h"
#include "tools/errs/errs.h"

namespace pc::interaction {

// A fresh stream: the response's type description under `type_number`, then its value.
std::string EncodeResponseStream(const GeneralWsResp& resp, int64_t type_number = kRequestTypeNumber);
// Reads one request; errors carry the stack.
errs::Error DecodeRequestStream(std::string_view stream, GeneralWsReq& out);

std::expected<std::string, errs::Error> EncodeResponseFrame(const GeneralWsResp& resp,
                                                            int64_t type_number = kRequestTypeNumber);
// Inflation failures come back as 10201, decoding failures as 10202.
std::expected<GeneralWsReq, errs::Error> DecodeRequestFrame(std::string_view frame);

}  // namespace pc::interaction
