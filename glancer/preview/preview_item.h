// The item a preview window shows: the file, and whether it goes when its window closes.
#pragma once

#include <string>

namespace glancer {

class PreviewItem {
 public:
  std::string filePath;
  bool removeWhenClosed = false;

  // The file address (file:// URL) of filePath, made on each read; a relative path is taken from
  // the working directory. Empty when the path cannot be written as an address.
  std::string previewItemURL() const;
};

}  // namespace glancer
