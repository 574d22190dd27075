// The encrypted head of a downloaded object file, decrypted in place. Only the head is read into
// memory: the plain head goes to a new file beside the original, the rest of the file is copied after
// it in slices, and the new file (0644) replaces the original.
#pragma once

#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::api_impl::file_object_download {

// 50110 when the trimmed provider id or object key is blank. The decryption's error (an empty file
// included) and the file system's errors as they come; on any failure the file is left as it was.
errs::Error decryptLocalFilePrefix(const std::string& path, std::string_view providerId, std::string_view objectKey);

}  // namespace pc::api_impl::file_object_download
