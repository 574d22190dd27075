// The content views of a preview window, one per kind of content. Each returns a new floating
// widget; the image and text views return null when the file cannot be shown that way.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "glancer/preview/file_facts.h"

namespace glancer {

// The image decoded by gdk-pixbuf, scaled to fit the view with its proportions kept.
GtkWidget* NewImageView(const std::string& path);
// The first MiB of the file in a read-only text view; invalid UTF-8 is shown replaced.
GtkWidget* NewTextView(const std::string& path);
// Name, size and type of anything else, and of a file that is missing or unreadable.
GtkWidget* NewInfoPanel(const FileFacts& facts);

}  // namespace glancer
