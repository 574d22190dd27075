// gzip framing of long-connection messages: one member per frame, default level, no name, MTIME 0.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::interaction {

// Inbound frames may not inflate beyond this; a small compressed frame could otherwise expand to
// gigabytes.
inline constexpr size_t kMaxInflatedFrameBytes = 16u << 20;

class GzipCompressor {
 public:
  std::expected<std::string, errs::Error> Compress(std::string_view raw) const;
  std::expected<std::string, errs::Error> CompressWithPool(std::string_view raw) const;
  // Failures: "NewReader failed" for an unreadable header, "ReadAll failed" for the body
  // (including a body past the inflated-size cap).
  std::expected<std::string, errs::Error> DeCompress(std::string_view gz) const;
  std::expected<std::string, errs::Error> DecompressWithPool(std::string_view gz) const;

  static constexpr std::string_view compressProtocol = "gzip";
};

}  // namespace pc::interaction
