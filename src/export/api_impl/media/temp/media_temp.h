// The media temporary directory: where drafts keep their image variants, long texts become files
// and folders are packed before an upload. Names taken from message ids never leave it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::api_impl::media_temp {

// "media_temp" under the shared application directory (not created here). Without that directory:
// "media_temp" under "ParlovaCore-media-temp" of TMPDIR (or "/tmp"); that holder is created private
// (0700) and refused when it is a link, not a directory or another user's, since anyone may create
// names in the temporary directory before us.
std::expected<std::string, errs::Error> mediaTempRoot();

// TMPDIR, or "/tmp" when it is unset or empty.
std::string systemTempDir();
// Creates `dir` 0700 when missing; an existing entry must be the process user's own real directory
// (not a link, not another user's), since anyone may create names in the temporary directory.
errs::Error ensurePrivateDir(const std::string& dir);

// A file-name stem for a message id: an id of ASCII letters, digits, "_" and "-" (up to 64
// characters) as it is; any other id the first 32 hex digits of its SHA-256; an empty id a fresh
// message id. The id is trimmed first. The stem never holds a separator or a dot.
std::string tempNameForId(std::string_view id);

// Creates `dir` and its missing parents with mode 0755; an existing directory is kept as it is.
// The error names the system's reason ("Permission denied", ...).
errs::Error makeDirs(const std::string& dir);

// `path` lies strictly inside `root` after both are cleaned (lexically; no link is followed).
bool pathInsideRoot(std::string_view root, std::string_view path);

}  // namespace pc::api_impl::media_temp
