/*
 * Tests which widget a preview view settles on for different kinds of files, and what text that
 * widget shows. ContentFor builds a view, refreshes it and runs the main loop until the content is
 * no longer a picture being decoded, so the tests look at the final widget. CollectLabels and
 * TextOf then read the information panel and the text view back as plain strings. The views stay
 * referenced in views_ until TearDown, which keeps the returned content widgets usable for the
 * whole test.
 */
#include <sys/stat.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "display_test.h"
#include "glancer/preview/content_views.h"
#include "glancer/preview/preview_view.h"
#include "gtk_display_test.h"

namespace glancer {
namespace {

namespace sfs = std::filesystem;

constexpr size_t kMiB = 1024 * 1024;

// Walks the widget tree depth first and appends each label's text. The newline after each one
// keeps a later search from matching across two neighbouring labels.
void CollectLabels(GtkWidget* widget, std::string& texts) {
  if (GTK_IS_LABEL(widget)) texts += std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\n";
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next) CollectLabels(GTK_WIDGET(child->data), texts);
    // Frees the list cells only; the child widgets still belong to the container.
    g_list_free(children);
  }
}

// Expects the text view to be the scroller's direct child, with no viewport in between. The buffer
// hands back a newly allocated string, so it is copied and then freed with g_free.
std::string TextOf(GtkWidget* scroller) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(scroller))));
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string result(text);
  g_free(text);
  return result;
}

class GlancerPreviewViewTest : public testing::GtkDisplayTest {
 protected:
  // Gives null when the view holds no child or more than one, so a caller's null check also
  // catches content left beside its replacement. The widget is borrowed from the view.
  static GtkWidget* OnlyChild(GtkWidget* view) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(view));
    GtkWidget* content = children != nullptr && children->next == nullptr ? GTK_WIDGET(children->data) : nullptr;
    g_list_free(children);
    return content;
  }

  // The content the view shows for `path` once a picture is decoded; the view is released at the
  // end of the test.
  GtkWidget* ContentFor(const sfs::path& path) {
    GtkWidget* view = NewPreviewView(PreviewItem{path, false});
    g_object_ref_sink(view);
    views_.push_back(view);
    RefreshPreviewItem(view);
    GtkWidget* content = nullptr;
    // The child is looked up again on each check, so the pointer returned is the one that passed
    // the check, not one taken before the loop ran.
    EXPECT_TRUE(RunMainLoopUntil([&] { return !IsDecodingPicture(content = OnlyChild(view)); }));
    return content;
  }

  void TearDown() override {
    for (GtkWidget* view : views_) g_object_unref(view);
  }

  std::vector<GtkWidget*> views_;
};

TEST_F(GlancerPreviewViewTest, ChoosesTheContentViewByContentType) {
  testing::WriteSolidPng(tmp_ / "photo.png", 4, 4, 0x102030);
  testing::WriteSolidPng(tmp_ / "photo-without-extension", 4, 4, 0x102030);
  // Starts with the PNG signature but has no valid chunks behind it: a picture by its type that
  // fails to decode, hence the grid expected below.
  std::ofstream(tmp_ / "broken.png") << "\x89PNG\r\n\x1a\n truncated";
  std::ofstream(tmp_ / "notes.txt") << "first line\nsecond line\n";
  // The explicit length is needed because the data starts with a NUL byte, at which a plain C
  // string would end.
  std::ofstream(tmp_ / "data.bin", std::ios::binary) << std::string("\x00\x01\x02\xff\xfe", 5);
  sfs::create_directory(tmp_ / "folder");
  ASSERT_EQ(::mkfifo((tmp_ / "pipe").c_str(), 0600), 0);

  const struct {
    const char* name;
    GType expected;
  } cases[] = {
      {"photo.png", GTK_TYPE_DRAWING_AREA},
      {"photo-without-extension", GTK_TYPE_DRAWING_AREA},
      {"notes.txt", GTK_TYPE_SCROLLED_WINDOW},
      {"broken.png", GTK_TYPE_GRID},
      {"data.bin", GTK_TYPE_GRID},
      {"folder", GTK_TYPE_GRID},
      {"pipe", GTK_TYPE_GRID},  // never opened: a read would wait for a writer
      {"missing.txt", GTK_TYPE_GRID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GtkWidget* content = ContentFor(tmp_ / c.name);
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(content, c.expected)) << G_OBJECT_TYPE_NAME(content);
  }
  EXPECT_EQ(TextOf(ContentFor(tmp_ / "notes.txt")), "first line\nsecond line\n");
}

TEST_F(GlancerPreviewViewTest, TheInformationPanelNamesTheFileItsSizeTypeAndProblem) {
  // NUL bytes keep the content from passing as text, and their number gives the size text expected
  // below.
  std::ofstream(tmp_ / "data.bin", std::ios::binary) << std::string(2048, '\0');
  const struct {
    const char* name;
    std::vector<std::string> shown;
  } cases[] = {
      {"data.bin", {"data.bin", "2048 bytes", "application/octet-stream"}},
      {"missing.txt", {"missing.txt", "No such file or directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string labels;
    CollectLabels(ContentFor(tmp_ / c.name), labels);
    for (const std::string& text : c.shown) {
      EXPECT_NE(labels.find(text), std::string::npos) << text << " in\n" << labels;
    }
  }
}

// A picture with more pixels than a preview decodes shows the information panel, saying why.
TEST_F(GlancerPreviewViewTest, APictureTooLargeToDecodeShowsTheInformationPanel) {
  // 20000 × 20000 is 400 million pixels, ten times the limit the panel has to quote.
  testing::WriteFlatPalettePng(tmp_ / "huge.png", 20000, 20000, 0x102030);
  GtkWidget* content = ContentFor(tmp_ / "huge.png");
  ASSERT_NE(content, nullptr);
  ASSERT_TRUE(GTK_IS_GRID(content)) << G_OBJECT_TYPE_NAME(content);
  std::string labels;
  CollectLabels(content, labels);
  for (const std::string text : {"huge.png", "PNG image", "20000 × 20000 pixels", "40 million pixels"}) {
    EXPECT_NE(labels.find(text), std::string::npos) << text << " in\n" << labels;
  }
}

TEST_F(GlancerPreviewViewTest, TextShowsTheFirstMebibyteWithASplitCharacterReplaced) {
  // "é" is two bytes; the first one is the last byte of the first MiB.
  std::ofstream(tmp_ / "long.txt") << std::string(kMiB - 1, 'a') << "\xc3\xa9" << "after the cut";
  const std::string text = TextOf(ContentFor(tmp_ / "long.txt"));
  // The lone 0xC3 byte becomes U+FFFD, which is EF BF BD in UTF-8. The result is therefore 1048575
  // letters and three more bytes, with nothing from beyond the cut.
  EXPECT_EQ(text, std::string(kMiB - 1, 'a') + "\xef\xbf\xbd");
}

}  // namespace
}  // namespace glancer
