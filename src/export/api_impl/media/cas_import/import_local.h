// Bringing a local file or folder into the media store under an object id. Imports of one id are
// serialised: the first caller copies, later callers wait and answer the same path or error.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::api_impl::media_cas_import {

// The stored path of the file: an entry already stored, the path itself when it lies in the store
// already, else a copy committed under the id. 50110 for a blank id or path or a URL, 50126 for a
// missing file or a directory.
std::expected<std::string, errs::Error> importLocalFileToCAS(std::string_view objectId, std::string_view localPath);
// The same for a folder: 50127 when it is missing, 50126 when it is no directory. A link inside
// the folder is copied only when it leads to a file inside the folder (the copy is what is sent).
std::expected<std::string, errs::Error> importLocalFolderToCAS(std::string_view objectId,
                                                               std::string_view localPath);

namespace testing_hooks {
// Runs when the owner of an import starts copying `source` into the staging area; a returned
// error takes the copy's place (null removes it).
void SetBeforeStagingCopy(std::function<errs::Error(const std::string& source)> hook);
}  // namespace testing_hooks

}  // namespace pc::api_impl::media_cas_import
