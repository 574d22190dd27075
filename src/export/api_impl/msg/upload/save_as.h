// Where a "save as" copy of a message element goes and how it is written. Hosts often pass the
// peer's file name as the new name, so the name must be one plain path element: the copy lands
// directly inside the chosen folder and nowhere else, and a link at the target is replaced, never
// followed. Both the host's element call and the download task use these.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "compat/vymodel/msg_calls.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_upload {

// None when no copy is asked for (not save-as, or a blank folder or name); 50110 when the folder is
// not absolute or the name is not a plain name ("/", "\", "..", "." or NUL), so the copy would
// land anywhere but directly inside the folder.
std::expected<std::optional<std::string>, errs::Error> saveAsTarget(const vymodel::DownloadMsgElemOption& opt);

// An absolute path without NUL: the only form of a place the host names for a copy.
bool isAbsoluteHostPath(std::string_view path);

// Copies `src` to a place the host named (a save-as target, a copy's destination); a refusal of the
// target (the source itself, a folder in the way) is 50110, file system failures come back as
// they are.
errs::Error copyToHostTarget(const std::string& src, const std::string& target);

}  // namespace pc::api_impl::msg_upload
