// Reading gzip-compressed answers.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::network {

// True when the bytes start with a gzip member header (magic and the deflate method).
bool HasGzipHeader(std::string_view data);

// The decompressed bytes of one or more concatenated gzip members; a bad header, a corrupt or cut
// stream, or output beyond `limit` bytes is an error.
std::expected<std::string, errs::Error> Gunzip(std::string_view data, size_t limit = 256u << 20);

}  // namespace pc::network
