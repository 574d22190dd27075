// The content views of a preview window, one per kind of content. Each returns a new floating
// widget; the text view returns null when the file cannot be shown that way.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "glancer/preview/file_facts.h"

namespace glancer {

// The picture scaled to fit the view with its proportions kept. It is decoded on a worker thread,
// no larger than the view shows it, and kept scaled for redraws; a picture that cannot be decoded,
// or has more than kMaxPicturePixels, puts the information panel (from `facts`) in the view's
// place within its box.
GtkWidget* NewImageView(const std::string& path, const FileFacts& facts);
// True while the image view `content` is decoding its picture.
bool IsDecodingPicture(GtkWidget* content);
// The first MiB of the file in a read-only text view; invalid UTF-8 is shown replaced.
GtkWidget* NewTextView(const std::string& path);
// Name, size and type of anything else, and of a file that is missing or unreadable.
GtkWidget* NewInfoPanel(const FileFacts& facts);

}  // namespace glancer
