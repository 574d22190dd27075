// The host's download of one object that belongs to no message (ObjectDownloadLocal): named by
// provider id and object key, or by object id, it is fetched from the provider's public prefix into
// the local object cache folder, its head decrypted, and its path answered. A file already there is
// reused by name alone.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::object_local_download {

struct objectDownloadLocalParam {
  std::string providerId;
  std::string objectKey;
  std::string objectId;
  std::string originObjectExt;
  PC_JSONX_FIELDS(objectDownloadLocalParam, PC_JX(providerId), PC_JX(objectKey), PC_JX(objectId),
                  PC_JX(originObjectExt))
};

struct objectDownloadLocalResult {
  std::string path;
  PC_JSONX_FIELDS(objectDownloadLocalResult, PC_JX(path))
};

// The longest extension kept on a cached file's name.
inline constexpr size_t kMaxObjectExtLength = 16;

// Trimmed, one leading "." dropped, lower-cased, only a-z and 0-9 kept; "" when nothing is left or
// more than kMaxObjectExtLength characters are (the extension comes from the host or a peer).
std::string cleanObjectExtension(std::string_view ext);

// "object_res" under the shared app directory; without one, "object_res" under a private (0700)
// "ParlovaCore-object" of TMPDIR (or "/tmp"), refused when that is a link or another user's.
std::expected<std::string, errs::Error> localObjectCacheDir();

// The avatar file name of (provider id, object key), plus "." and the cleaned extension.
std::string localObjectFileName(std::string_view providerId, std::string_view objectKey, std::string_view ext);

// The call's body: the signed-in check, then the download on a task of its own, answered
// {"path": <local file>}.
void ObjectDownloadLocal(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);

}  // namespace pc::api_impl::object_local_download
