/*
 * Decodes a picture file piece by piece at a reduced size, so that the full-size picture need not
 * be held. DecodePicture feeds chunks to a loader, which calls OnSizePrepared from within a write
 * once the header is read; that handler sets the target size or refuses the picture, and reports
 * back through the shared Sizing. The cancellable is looked at between chunks, and failures carry
 * the natural size as far as it is known.
 */
#include "glancer/preview/picture_decoding.h"

#include <algorithm>
#include <cmath>

#include "glancer/preview/file_reading.h"

namespace glancer {

namespace {

// Small pieces until the header has told the size, so that a loader cannot decode rows of a
// picture that turns out too large within the same write.
constexpr size_t kHeaderChunkBytes = 4 * 1024;
constexpr size_t kImageChunkBytes = 64 * 1024;

// Filled in by OnSizePrepared and read by the feeding loop after each write, on the same thread.
struct Sizing {
  int bound = 0;
  bool known = false;
  bool tooLarge = false;
  PictureSize natural;
};

// The product is taken in 64 bits: 70000 × 70000 is 4.9 billion, which would overflow an int.
bool TooLarge(PictureSize size) {
  return size.width <= 0 || size.height <= 0 ||
         static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height) > kMaxPicturePixels;
}

void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  sizing->known = true;
  sizing->natural = {width, height};
  if (TooLarge(sizing->natural)) {
    sizing->tooLarge = true;
    // A size of zero makes the loader give up before it allocates the picture.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const PictureSize target = FitWithin(sizing->natural, sizing->bound);
  // A picture already within the bound is left at its own size.
  if (!(target == sizing->natural)) gdk_pixbuf_loader_set_size(loader, target.width, target.height);
}

// A loader that is closed exactly once, also when decoding was given up part-way.
class Loader {
 public:
  Loader() : loader_(gdk_pixbuf_loader_new()) {}
  ~Loader() {
    Close();
    g_object_unref(loader_);
  }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  GdkPixbufLoader* get() const { return loader_; }
  bool Close() {
    // A second call reports false without touching the loader, so the destructor may call this
    // after an explicit close.
    if (closed_) return false;
    closed_ = true;
    return gdk_pixbuf_loader_close(loader_, nullptr);
  }

 private:
  GdkPixbufLoader* loader_;
  bool closed_ = false;
};

}  // namespace

// Never enlarges, and a bound of zero or less means no limit. With a bound of 900, 4000 × 3000 is
// scaled by 0.225 to 900 × 675. The lower limit of 1 matters for thin pictures: 5000 × 1 would
// otherwise round to a height of 0.
PictureSize FitWithin(PictureSize natural, int bound) {
  const int longer = std::max(natural.width, natural.height);
  if (bound <= 0 || longer <= bound) return natural;
  const double scale = static_cast<double>(bound) / longer;
  return {std::max(1, static_cast<int>(std::lround(natural.width * scale))),
          std::max(1, static_cast<int>(std::lround(natural.height * scale)))};
}

std::expected<DecodedPicture, PictureFailure> DecodePicture(const std::string& path, int bound, GCancellable* cancel) {
  auto fd = OpenRegularFile(path);
  if (!fd) return std::unexpected(PictureFailure{});
  // Declared before the loader so that it outlives it: the loader's destructor may close it, and
  // the handler holds a pointer to this.
  Sizing sizing;
  sizing.bound = bound;
  Loader loader;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(OnSizePrepared), &sizing);

  bool fed = true;
  for (;;) {
    if (cancel != nullptr && g_cancellable_is_cancelled(cancel)) {
      return std::unexpected(PictureFailure{PictureProblem::kCancelled, sizing.natural});
    }
    auto chunk = ReadUpTo(fd->get(), sizing.known ? kImageChunkBytes : kHeaderChunkBytes);
    if (!chunk) {
      fed = false;
      break;
    }
    // End of the file. An empty file gets here in the first round, yields no pixbuf and is
    // reported as unreadable.
    if (chunk->empty()) break;
    fed = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(chunk->data()), chunk->size(),
                                  nullptr);
    if (!fed || sizing.tooLarge) break;
  }
  // Tested before `fed`, because refusing the size can make the write fail too, and the caller
  // needs the real reason.
  if (sizing.tooLarge) return std::unexpected(PictureFailure{PictureProblem::kTooLarge, sizing.natural});
  // The picture is only used when all of the file decoded.
  const bool closed = loader.Close();
  GdkPixbuf* decoded = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (decoded == nullptr) return std::unexpected(PictureFailure{PictureProblem::kUnreadable, sizing.natural});
  DecodedPicture picture;
  // The orientation stored in the file is applied after scaling, and the result is a reference of
  // its own that outlives the loader. `natural` keeps the size before turning: a 4000 × 3000
  // picture turned by 90 degrees has a 675 × 900 image at a bound of 900.
  picture.image.reset(gdk_pixbuf_apply_embedded_orientation(decoded));
  picture.natural = sizing.natural;
  if (!picture.image) return std::unexpected(PictureFailure{PictureProblem::kUnreadable, sizing.natural});
  return picture;
}

std::string TooLargeDescription(PictureSize natural) {
  return "The picture is " + std::to_string(natural.width) + " × " + std::to_string(natural.height) +
         " pixels, more than the " + std::to_string(kMaxPicturePixels / 1'000'000) +
         " million pixels a preview decodes.";
}

}  // namespace glancer
