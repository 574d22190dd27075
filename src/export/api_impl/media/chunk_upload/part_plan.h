// The part plans of an upload: the whole file's MD5 and each part's range and MD5, computed in one
// read of the file. Also the media type sent with the parts and the wire size a part is declared with.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "export/api_impl/msg/upload/media_seams.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::file_chunk_upload {

using msg_upload::ObjectPartPlan;

// Parts of 5 MiB over the first `size` bytes (the last shorter; none for size 0). The file MD5
// covers every byte of the file, also beyond `size`. A file shorter than `size` is the short-read error.
std::expected<ObjectPartPlan, errs::Error> buildObjectPartPlan(const std::string& path, int64_t size);
// One part of the first `size` bytes.
std::expected<ObjectPartPlan, errs::Error> buildSingleObjectPartPlan(const std::string& path, int64_t size);

// 32 lower-case hex digits of the whole file / of `length` bytes from `offset`.
std::expected<std::string, errs::Error> fileMD5Hex(const std::string& path);
std::expected<std::string, errs::Error> chunkMD5Hex(const std::string& path, int64_t offset, int64_t length);

// The error of a file that ends before the bytes a part or plan needs.
errs::Error shortReadError();
// A file that cannot be opened or read.
errs::Error fileReadError(std::string_view what, const std::string& path);

// By the path's lower-cased extension; "application/octet-stream" when unknown.
std::string guessObjectContentType(std::string_view path);

// Length of a part of `plainSize` bytes once its first 1024 bytes are encrypted; 0 for none.
int64_t objectPartWireSize(int64_t plainSize);

}  // namespace pc::api_impl::file_chunk_upload
