// One part sent to its upload address: the part's encrypted head, then the rest of its plain bytes
// streamed from the file, as one PUT of a known length through the object-store client (no identity
// header, token or client certificate). A PUT that stops moving fails after the client's no-progress
// limit; the call's context stops it at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::file_chunk_upload {

struct PartPut {
  std::string path;
  std::string uploadUrl;
  int64_t offset = 0;  // plain
  int64_t length = 0;  // plain
  std::string contentType;
  std::string providerId;
  std::string objectKey;
};

// The ETag without its surrounding quotes. Blank address or a part without bytes: 50110 / 50133;
// file errors as they come (a file that ends early: shortReadError); the context's stop 50104, other
// transport failures 50105; a status outside 200-299 an objectHTTPError.
std::expected<std::string, errs::Error> putObjectPart(const ccontext::ContextPtr& ctx, const PartPut& part);

// The no-progress limit of every object transfer (part uploads and downloads) from now on; zero
// restores the client's own (tests).
void setPartUploadNoProgressLimit(std::chrono::milliseconds limit);

}  // namespace pc::api_impl::file_chunk_upload
