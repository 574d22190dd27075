// Feeds outside bytes to the inbound frame decoder the way the long connection does: as a gzip
// frame, and as an already inflated stream. Any crash, sanitizer report or leak is a finding;
// decoding errors are the expected outcome for nearly every input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/interaction/ws_envelope.h"
#include "internal/interaction/ws_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)pc::interaction::DecodeResponseFrame(bytes);
  pc::interaction::GeneralWsResp out;
  (void)pc::interaction::StreamEncoder().Decode(bytes, out);
  return 0;
}
