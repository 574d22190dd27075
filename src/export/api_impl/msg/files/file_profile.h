// Sizes of the local files a draft names. Nothing here fails: what cannot be read counts as 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compat/vymodel/message.h"

namespace pc::api_impl::msg_files {

struct FileProfile {
  std::string name;  // the path's last element
  int64_t size = 0;  // 0 when the file cannot be read
};
FileProfile fileProfile(std::string_view path);

// The sizes of every entry below `path` that is not a directory, a link counted with its own size;
// entries that cannot be read are skipped and the walk goes on.
int64_t folderSize(std::string_view path);

// The cover's given size when above 0, else its file's size.
int64_t snapshotSize(const vymodel::Image& image);

// A size of 0 becomes the size of the image's file when that can be read.
void fillImageMeta(vymodel::Image& image);

}  // namespace pc::api_impl::msg_files
