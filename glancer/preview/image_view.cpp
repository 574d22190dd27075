#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "glancer/preview/content_views.h"
#include "glancer/preview/file_reading.h"

namespace glancer {

namespace {

constexpr size_t kImageChunkBytes = 64 * 1024;
constexpr const char* kPixbufKey = "glancer-image";

GdkPixbuf* DecodeImage(const std::string& path) {
  auto fd = OpenRegularFile(path);
  if (!fd) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool fed = true;
  while (fed) {
    auto chunk = ReadUpTo(fd->get(), kImageChunkBytes);
    if (!chunk) fed = false;
    if (!chunk || chunk->empty()) break;
    fed = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(chunk->data()), chunk->size(), nullptr);
  }
  // Closing also ends a loader that failed; its image is only used when all of the file decoded.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = nullptr;
  if (fed && closed) {
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    if (decoded != nullptr) image = gdk_pixbuf_apply_embedded_orientation(decoded);
  }
  g_object_unref(loader);
  return image;
}

gboolean DrawScaledToFit(GtkWidget* area, cairo_t* cr, gpointer) {
  auto* image = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(area), kPixbufKey));
  const double width = gtk_widget_get_allocated_width(area);
  const double height = gtk_widget_get_allocated_height(area);
  const double imageWidth = gdk_pixbuf_get_width(image);
  const double imageHeight = gdk_pixbuf_get_height(image);
  const double scale = std::min(width / imageWidth, height / imageHeight);
  cairo_translate(cr, (width - imageWidth * scale) / 2, (height - imageHeight * scale) / 2);
  cairo_scale(cr, scale, scale);
  gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
  // Padding the edges keeps the border pixels their own colour instead of fading them out.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, imageWidth, imageHeight);
  cairo_fill(cr);
  return FALSE;
}

}  // namespace

GtkWidget* NewImageView(const std::string& path) {
  GdkPixbuf* image = DecodeImage(path);
  if (image == nullptr) return nullptr;
  GtkWidget* area = gtk_drawing_area_new();
  g_object_set_data_full(G_OBJECT(area), kPixbufKey, image, g_object_unref);
  g_signal_connect(area, "draw", G_CALLBACK(DrawScaledToFit), nullptr);
  return area;
}

}  // namespace glancer
