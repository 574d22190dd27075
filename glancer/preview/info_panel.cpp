/*
 * Builds the grid shown in place of content, one row per fact, with captions on the left and
 * values on the right. Facts that are missing are turned into placeholder words first, so each row
 * has a value to show.
 */
#include "glancer/preview/content_views.h"

namespace glancer {

namespace {

std::string SizeText(const FileFacts& facts) {
  // No size and no type means the file could not be examined. A type without a size belongs to
  // something like a directory, for which a size has no meaning, hence the dash.
  if (!facts.size) return facts.contentType.empty() ? "unknown" : "—";
  // The long format adds the exact byte count to the rounded size.
  gchar* text = g_format_size_full(*facts.size, G_FORMAT_SIZE_LONG_FORMAT);
  std::string result(text);
  g_free(text);
  return result;
}

// The readable description comes first, followed by the raw content type in brackets.
std::string TypeText(const FileFacts& facts) {
  if (facts.contentType.empty()) return "unknown";
  gchar* description = g_content_type_get_description(facts.contentType.c_str());
  std::string result = std::string(description) + " (" + facts.contentType + ")";
  g_free(description);
  return result;
}

void AddRow(GtkGrid* grid, int row, const char* caption, const std::string& value) {
  GtkWidget* key = gtk_label_new(caption);
  gtk_widget_set_halign(key, GTK_ALIGN_END);
  gtk_style_context_add_class(gtk_widget_get_style_context(key), "dim-label");
  // File names on Linux may hold any bytes, but a label needs valid UTF-8, so invalid ones are
  // replaced. The label copies the text, which is why it can be freed right after.
  gchar* validValue = g_utf8_make_valid(value.data(), static_cast<gssize>(value.size()));
  GtkWidget* text = gtk_label_new(validValue);
  g_free(validValue);
  gtk_widget_set_halign(text, GTK_ALIGN_START);
  gtk_label_set_selectable(GTK_LABEL(text), TRUE);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  // Breaks inside a word when needed, since a long file name may have no spaces to break at.
  gtk_label_set_line_wrap_mode(GTK_LABEL(text), PANGO_WRAP_WORD_CHAR);
  // A wrapping label asks for the height of its narrowest form, one word a line: without a
  // reasonable least width a long value would stretch the window far below the screen.
  gtk_label_set_width_chars(GTK_LABEL(text), 30);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_grid_attach(grid, key, 0, row, 1, 1);
  gtk_grid_attach(grid, text, 1, row, 1, 1);
}

}  // namespace

GtkWidget* NewInfoPanel(const FileFacts& facts) {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_widget_set_halign(grid, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(grid, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(grid, 24);
  gtk_widget_set_margin_end(grid, 24);
  int row = 0;
  AddRow(GTK_GRID(grid), row++, "Name", facts.name);
  AddRow(GTK_GRID(grid), row++, "Size", SizeText(facts));
  AddRow(GTK_GRID(grid), row++, "Type", TypeText(facts));
  // The row appears just when something went wrong, such as a failed stat or a picture over the
  // pixel limit.
  if (!facts.problem.empty()) AddRow(GTK_GRID(grid), row++, "Problem", facts.problem);
  return grid;
}

}  // namespace glancer
