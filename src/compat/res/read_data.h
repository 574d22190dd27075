// The resources the host may ask for by kind and name: emoji images, interface icons and colour
// themes. Names are looked up inside the embedded set only; nothing on disk is ever read.
#pragma once

#include <expected>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::res {

// The set's not-found error (callers test it with errs::Is): a missing file, or a name that is not
// a plain relative path.
const errs::Error& ErrNotFound();  // "res: file does not exist"

// "emoji" gives emoji/<name>[.svg], "image" image/<name>, "theme" theme/<name>[.json] (the type in
// lower case exactly). Fails with "resTag empty" for a blank name and "unsupported resType: <type>"
// for any other type. The view stays valid for the life of the process.
std::expected<std::string_view, errs::Error> ReadData(std::string_view resType, std::string_view name);

// True for "a/b.svg": no empty element, no ".." element, no leading "/".
bool IsPlainRelativePath(std::string_view path);

}  // namespace pc::res
