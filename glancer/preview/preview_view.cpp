/*
 * Builds the view in two steps: NewPreviewView attaches a heap copy of the item to an empty box,
 * and RefreshPreviewItem later fills that box from the item's file. The item lives as long as the
 * box, so the close handling can still read it.
 */
#include "glancer/preview/preview_view.h"

#include "glancer/preview/content_views.h"
#include "glancer/preview/file_facts.h"

namespace glancer {

namespace {

constexpr const char* kItemKey = "glancer-preview-item";

void DeleteItem(gpointer item) { delete static_cast<PreviewItem*>(item); }

// The file the view shows, taken back from the item's address as the platform's view would.
std::string ShownFile(const PreviewItem& item) {
  const std::string url = item.previewItemURL();
  if (url.empty()) return item.filePath;
  gchar* file = g_filename_from_uri(url.c_str(), nullptr, nullptr);
  if (file == nullptr) return item.filePath;
  std::string result(file);
  g_free(file);
  return result;
}

GtkWidget* NewContentFor(const std::string& file) {
  const FileFacts facts = InspectFile(file);
  GtkWidget* content = nullptr;
  if (facts.kind == ContentKind::kImage) content = NewImageView(file, facts);
  if (facts.kind == ContentKind::kText) content = NewTextView(file);
  // A viewer that returns null, as NewTextView does for an unreadable file, falls back to the
  // information panel.
  return content != nullptr ? content : NewInfoPanel(facts);
}

}  // namespace

GtkWidget* NewPreviewView(PreviewItem item) {
  GtkWidget* view = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_set_data_full(G_OBJECT(view), kItemKey, new PreviewItem(std::move(item)), DeleteItem);
  return view;
}

const PreviewItem* PreviewItemOf(GtkWidget* view) {
  if (view == nullptr) return nullptr;
  return static_cast<const PreviewItem*>(g_object_get_data(G_OBJECT(view), kItemKey));
}

void RefreshPreviewItem(GtkWidget* view) {
  const PreviewItem* item = PreviewItemOf(view);
  if (item == nullptr) return;
  // The returned list is a copy, so children can be destroyed while walking it; only the list
  // itself is freed afterwards.
  GList* old = gtk_container_get_children(GTK_CONTAINER(view));
  for (GList* child = old; child != nullptr; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(old);
  GtkWidget* content = NewContentFor(ShownFile(*item));
  gtk_box_pack_start(GTK_BOX(view), content, TRUE, TRUE, 0);
  gtk_widget_show_all(content);
}

}  // namespace glancer
