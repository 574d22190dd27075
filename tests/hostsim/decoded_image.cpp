/*
 * Feeds all the bytes to a gdk-pixbuf loader and returns the decoded width and height, or nothing
 * if writing or closing fails or no picture results.
 */
#include "decoded_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace pc::hostsim {

std::optional<ImageSize> DecodedImageSize(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // Also sets error back to null, which the next call needs because it reuses the variable.
  if (error != nullptr) g_clear_error(&error);
  // Closed in any case: a loader left open warns when it is finalised.
  const bool closed = gdk_pixbuf_loader_close(loader, &error);
  if (error != nullptr) g_clear_error(&error);
  std::optional<ImageSize> size;
  // The picture is borrowed from the loader, so its size must be read before the loader is
  // released.
  GdkPixbuf* picture = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (picture != nullptr && gdk_pixbuf_get_width(picture) > 0 && gdk_pixbuf_get_height(picture) > 0) {
    size = ImageSize{gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture)};
  }
  g_object_unref(loader);
  return size;
}

}  // namespace pc::hostsim
