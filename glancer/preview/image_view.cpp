#include <gdk/gdk.h>

#include <algorithm>
#include <expected>

#include "glancer/preview/content_views.h"
#include "glancer/preview/picture_decoding.h"

namespace glancer {

namespace {

constexpr const char* kPictureKey = "glancer-picture";
// The first decode is bounded by the longer side of a preview window's content; a window made
// larger later decodes again, in steps, so a drag does not start a decode per pixel.
constexpr int kFirstBound = 900;
constexpr int kBoundStep = 256;

using DecodeResult = std::expected<DecodedPicture, PictureFailure>;

// What an image view keeps between redraws: the scaled copy, converted for drawing once.
struct PictureState {
  std::string path;
  FileFacts facts;
  GCancellable* cancel = g_cancellable_new();  // cancelled when the view is destroyed
  cairo_surface_t* copy = nullptr;
  PictureSize natural;
  int copyBound = 0;     // the bound the copy (or the decode under way) was made for
  int wantedBound = 0;   // a larger bound asked for while a decode was under way
  bool decoding = false;

  ~PictureState() {
    if (copy != nullptr) cairo_surface_destroy(copy);
    g_object_unref(cancel);
  }
};

struct DecodeRequest {
  std::string path;
  int bound = 0;
};

PictureState* StateOf(GtkWidget* area) {
  return static_cast<PictureState*>(g_object_get_data(G_OBJECT(area), kPictureKey));
}

void StartDecode(GtkWidget* area, int bound);

void DecodeOnWorker(GTask* task, gpointer, gpointer data, GCancellable* cancel) {
  const auto* request = static_cast<const DecodeRequest*>(data);
  auto* result = new DecodeResult(DecodePicture(request->path, request->bound, cancel));
  g_task_return_pointer(task, result, [](gpointer r) { delete static_cast<DecodeResult*>(r); });
}

// Puts the information panel where the image view was; `problem` says why there is no picture.
void ShowInfoPanelInstead(GtkWidget* area, PictureState& state, const std::string& problem) {
  GtkWidget* parent = gtk_widget_get_parent(area);
  if (parent == nullptr || !GTK_IS_BOX(parent)) return;
  FileFacts facts = state.facts;
  if (!problem.empty()) facts.problem = problem;
  gboolean expand = TRUE;
  gboolean fill = TRUE;
  guint padding = 0;
  GtkPackType packType = GTK_PACK_START;
  gtk_box_query_child_packing(GTK_BOX(parent), area, &expand, &fill, &padding, &packType);
  int position = 0;
  gtk_container_child_get(GTK_CONTAINER(parent), area, "position", &position, nullptr);
  GtkWidget* panel = NewInfoPanel(facts);
  gtk_container_remove(GTK_CONTAINER(parent), area);
  (packType == GTK_PACK_START ? gtk_box_pack_start : gtk_box_pack_end)(GTK_BOX(parent), panel, expand, fill, padding);
  gtk_box_reorder_child(GTK_BOX(parent), panel, position);
  gtk_widget_show_all(panel);
}

void OnDecoded(GObject* source, GAsyncResult* asyncResult, gpointer) {
  GtkWidget* area = GTK_WIDGET(source);
  GError* error = nullptr;
  auto* result = static_cast<DecodeResult*>(g_task_propagate_pointer(G_TASK(asyncResult), &error));
  PictureState* state = StateOf(area);
  if (result == nullptr || state == nullptr || g_cancellable_is_cancelled(state->cancel)) {
    // The view went away meanwhile.
    if (error != nullptr) g_error_free(error);
    delete result;
    return;
  }
  state->decoding = false;
  if (!*result) {
    const PictureFailure failure = result->error();
    delete result;
    // A sharper copy that failed leaves the one shown.
    if (failure.problem == PictureProblem::kCancelled || state->copy != nullptr) return;
    ShowInfoPanelInstead(area, *state,
                         failure.problem == PictureProblem::kTooLarge ? TooLargeDescription(failure.natural) : "");
    return;
  }
  if (state->copy != nullptr) cairo_surface_destroy(state->copy);
  state->copy = gdk_cairo_surface_create_from_pixbuf((*result)->image.get(), 1, nullptr);
  state->natural = (*result)->natural;
  delete result;
  gtk_widget_queue_draw(area);
  const int naturalLonger = std::max(state->natural.width, state->natural.height);
  if (state->wantedBound > state->copyBound && naturalLonger > state->copyBound) {
    StartDecode(area, state->wantedBound);
  }
}

void StartDecode(GtkWidget* area, int bound) {
  PictureState* state = StateOf(area);
  state->decoding = true;
  state->copyBound = bound;
  state->wantedBound = 0;
  GTask* task = g_task_new(area, state->cancel, OnDecoded, nullptr);
  g_task_set_task_data(task, new DecodeRequest{state->path, bound},
                       [](gpointer r) { delete static_cast<DecodeRequest*>(r); });
  g_task_run_in_thread(task, DecodeOnWorker);
  g_object_unref(task);
}

// A window made larger than the copy was decoded for gets a sharper copy, when the picture has
// the pixels for it.
void OnSizeAllocate(GtkWidget* area, GdkRectangle* allocation, gpointer) {
  PictureState* state = StateOf(area);
  const int shown = std::max(allocation->width, allocation->height) * gtk_widget_get_scale_factor(area);
  if (shown <= state->copyBound) return;
  if (!state->decoding && std::max(state->natural.width, state->natural.height) <= state->copyBound) return;
  const int bound = (shown + kBoundStep - 1) / kBoundStep * kBoundStep;
  if (state->decoding) {
    state->wantedBound = std::max(state->wantedBound, bound);
  } else {
    StartDecode(area, bound);
  }
}

gboolean DrawScaledToFit(GtkWidget* area, cairo_t* cr, gpointer) {
  const PictureState* state = StateOf(area);
  if (state->copy == nullptr) return FALSE;
  const double width = gtk_widget_get_allocated_width(area);
  const double height = gtk_widget_get_allocated_height(area);
  const double copyWidth = cairo_image_surface_get_width(state->copy);
  const double copyHeight = cairo_image_surface_get_height(state->copy);
  const double scale = std::min(width / copyWidth, height / copyHeight);
  cairo_translate(cr, (width - copyWidth * scale) / 2, (height - copyHeight * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, state->copy, 0, 0);
  // Padding the edges keeps the border pixels their own colour instead of fading them out.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, copyWidth, copyHeight);
  cairo_fill(cr);
  return FALSE;
}

void OnDestroy(GtkWidget* area, gpointer) {
  if (PictureState* state = StateOf(area)) g_cancellable_cancel(state->cancel);
}

}  // namespace

GtkWidget* NewImageView(const std::string& path, const FileFacts& facts) {
  GtkWidget* area = gtk_drawing_area_new();
  auto* state = new PictureState();
  state->path = path;
  state->facts = facts;
  g_object_set_data_full(G_OBJECT(area), kPictureKey, state, [](gpointer s) { delete static_cast<PictureState*>(s); });
  g_signal_connect(area, "draw", G_CALLBACK(DrawScaledToFit), nullptr);
  g_signal_connect(area, "size-allocate", G_CALLBACK(OnSizeAllocate), nullptr);
  g_signal_connect(area, "destroy", G_CALLBACK(OnDestroy), nullptr);
  StartDecode(area, kFirstBound * gtk_widget_get_scale_factor(area));
  return area;
}

bool IsDecodingPicture(GtkWidget* content) {
  if (content == nullptr || !GTK_IS_DRAWING_AREA(content)) return false;
  const PictureState* state = StateOf(content);
  return state != nullptr && state->decoding;
}

}  // namespace glancer
