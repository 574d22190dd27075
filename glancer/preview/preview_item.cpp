/*
 * Makes the path absolute without resolving links, then lets GLib escape it, so a space becomes
 * %20.
 */
#include "glancer/preview/preview_item.h"

#include <glib.h>

#include <filesystem>
#include <system_error>

namespace glancer {

std::string PreviewItem::previewItemURL() const {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(filePath, ec);
  if (ec || filePath.empty()) return {};
  // GLib rejects relative paths, hence the absolute one.
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (uri == nullptr) return {};
  std::string url(uri);
  g_free(uri);
  return url;
}

}  // namespace glancer
