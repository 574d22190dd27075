/*
 * Shows the beginning of a text file in a read-only, wrapping view inside a scroller. A failed
 * open or read returns null before any widget exists, leaving the caller to choose other content.
 */
#include "glancer/preview/content_views.h"
#include "glancer/preview/file_reading.h"

namespace glancer {

namespace {

// Bounds what is read and laid out: of a 5 MiB file, only the first 1 MiB appears.
constexpr size_t kTextPreviewBytes = 1024 * 1024;

}  // namespace

GtkWidget* NewTextView(const std::string& path) {
  auto fd = OpenRegularFile(path);
  if (!fd) return nullptr;
  auto text = ReadUpTo(fd->get(), kTextPreviewBytes);
  if (!text) return nullptr;
  // The cut at 1 MiB may split a character; the text buffer accepts valid UTF-8 only.
  gchar* valid = g_utf8_make_valid(text->data(), static_cast<gssize>(text->size()));
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 8);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 8);
  // The length -1 means up to the terminating zero; the buffer copies the text, so it can be freed
  // next.
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), valid, -1);
  g_free(valid);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  return scroller;
}

}  // namespace glancer
