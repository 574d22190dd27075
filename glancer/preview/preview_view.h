// The content view of a preview window. It holds the window's PreviewItem, which the close
// handling reads back from it, and shows the item's file by its content type.
#pragma once

#include <gtk/gtk.h>

#include "glancer/preview/preview_item.h"

namespace glancer {

// A new floating view holding `item`, still empty until RefreshPreviewItem.
GtkWidget* NewPreviewView(PreviewItem item);
// The item of a view made by NewPreviewView; null for any other widget.
const PreviewItem* PreviewItemOf(GtkWidget* view);
// Loads the view's content afresh from the item's address.
void RefreshPreviewItem(GtkWidget* view);

}  // namespace glancer
