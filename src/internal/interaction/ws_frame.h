// One long-connection frame: the encoded envelope inside one gzip member.
#pragma once

#include <cstddef>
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

// What the lists of a payload may take in memory once decoded, by the size of the compressed frame
// that carried it. Real messages compress to well over a hundred bytes each and decode into a few
// hundred, far inside this; a frame of a few kilobytes that inflates into millions of empty
// records is refused before they are made.
inline constexpr size_t kDecodedListBytesPerFrameByte = 64;
inline constexpr size_t kMinDecodedListBytes = size_t{1} << 20;
constexpr size_t DecodedListBound(size_t frameBytes) {
  const size_t scaled = frameBytes * kDecodedListBytesPerFrameByte;
  return scaled < kMinDecodedListBytes ? kMinDecodedListBytes : scaled;
}

}  // namespace pc::interaction
