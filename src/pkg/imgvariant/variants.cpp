/*
 * Turns one local picture into JPEG files: the source is decoded to RGBA, drawn at a computed
 * size, encoded in memory and then written to the output folder. PrepareVariants and
 * CompressSnapshotToMaxBytesWithLimit both clean their arguments and create the folder before
 * decoding, and both pass the pixels to WriteThumbJpeg, where EncodeUnderMax searches for a size
 * and quality that fit a byte cap. GIF sources take their own path, because their main file is a
 * plain copy. The first error ends the call, and files written before it stay on disk.
 */
#include "pkg/imgvariant/variants.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "pkg/imgvariant/canvas.h"
#include "pkg/imgvariant/decode.h"
#include "pkg/imgvariant/jpeg_encode.h"

namespace pc::imgvariant {
namespace {

// Each size is tried at four qualities, so 24 encodings cover six sizes.
constexpr int kMaxCappedEncodings = 24;
constexpr int kCappedStartQuality = 50;
// Below this the quality stops falling and the size shrinks instead (50, 40, 30, 20, then smaller).
constexpr int kCappedQualityFloor = 25;
constexpr int kCappedQualityStep = 10;
// Applied to each side, so one step leaves about 72% of the pixels (0.85 x 0.85).
constexpr double kShrinkFallback = 0.85;
constexpr int kLargeQuality = 70;
constexpr int kOriginQuality = 98;
// Both modes are subject to the process mask and count only when open creates the file; an
// overwritten file keeps the mode it had.
constexpr mode_t kThumbMode = 0644;
constexpr mode_t kMainMode = 0666;

// Cuts whitespace at both ends and keeps it inside: for "  a b " b is 2, the last kept index is 4,
// and 3 characters remain.
std::string Trimmed(const std::string& s) {
  constexpr const char* kSpace = " \t\n\r\f\v";
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// Reads errno, so it must run straight after the failed call, before anything else can change it.
errs::Error SysError(const std::string& op, const std::string& path) {
  return errs::New(op + " " + path + ": " + std::strerror(errno));
}

// Creates `dir` and its missing parents with mode 0755 (before the process mask).
errs::Error MakeDirs(const std::string& dir) {
  std::string partial;
  for (const auto& part : std::filesystem::path(dir)) {
    // For "/a/b" partial grows from "/" to "/a" to "/a/b"; a trailing slash yields an empty last
    // part, which is skipped below.
    partial = (std::filesystem::path(partial) / part).string();
    if (part == "/" || part.empty()) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return SysError("mkdir", partial);
  }
  // EEXIST is also what mkdir reports when a plain file has the name, so the final path is checked
  // once more. An empty `dir` skips the loop and fails here.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return SysError("mkdir", dir);
  if (!S_ISDIR(st.st_mode)) {
    // stat succeeded and set no error, yet SysError takes its text from errno.
    errno = ENOTDIR;
    return SysError("mkdir", dir);
  }
  return nullptr;
}

// Owns one descriptor and closes it on every early return; a negative value means there is nothing
// to close.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// write may accept fewer bytes than asked, so the loop advances by what was taken until nothing is
// left. An interrupted call is repeated.
errs::Error WriteAll(int fd, const char* data, size_t len, const std::string& path) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return SysError("write", path);
    data += n;
    len -= static_cast<size_t>(n);
  }
  return nullptr;
}

// Writes (and overwrites) the file; its size on success.
std::expected<int64_t, errs::Error> WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(SysError("open", path));
  if (auto err = WriteAll(fd.get(), bytes.data(), bytes.size(), path)) return std::unexpected(err);
  // Closed by hand because close can report a write failure that came late, which the destructor
  // would ignore. release() comes first so that the destructor does not close the descriptor
  // again.
  if (::close(fd.release()) != 0) return std::unexpected(SysError("close", path));
  return static_cast<int64_t>(bytes.size());
}

// A byte copy of `src`; its size on success.
std::expected<int64_t, errs::Error> CopyFile(const std::string& src, const std::string& dst, mode_t mode) {
  // The source is opened first: if that fails, an existing destination has not been truncated yet.
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(SysError("open", src));
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (out.get() < 0) return std::unexpected(SysError("open", dst));
  int64_t total = 0;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SysError("read", src));
    if (n == 0) break;
    if (auto err = WriteAll(out.get(), buf, static_cast<size_t>(n), dst)) return std::unexpected(err);
    total += n;
  }
  if (::close(out.release()) != 0) return std::unexpected(SysError("close", dst));
  return total;
}

std::string Joined(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

// The capped JPEG written as `path` with mode 0644.
std::expected<Variant, errs::Error> WriteThumbJpeg(const Pixels& rgba, int64_t cap, const std::string& path) {
  auto jpeg = EncodeUnderMax(rgba, cap);
  if (!jpeg) return std::unexpected(jpeg.error());
  auto written = WriteFile(path, jpeg->bytes, kThumbMode);
  if (!written) return std::unexpected(written.error());
  return Variant{path, jpeg->size.width, jpeg->size.height, *written};
}

std::expected<Variant, errs::Error> WriteScaledJpeg(const Pixels& rgba, const std::string& path) {
  const Size size = ComputeScale(rgba.width, rgba.height, ScaleRule::kLarge);
  std::string jpeg;
  {
    // The canvas lives only inside this block, so its pixels are freed before the file is written.
    auto canvas = DrawOnWhite(rgba, size);
    if (!canvas) return std::unexpected(canvas.error());
    auto encoded = EncodeJpeg(*canvas, kLargeQuality);
    if (!encoded) return std::unexpected(encoded.error());
    jpeg = std::move(*encoded);
  }
  auto written = WriteFile(path, jpeg, kMainMode);
  if (!written) return std::unexpected(written.error());
  return Variant{path, size.width, size.height, *written};
}

// The extension decides, not the content: a JPEG source is copied without a second lossy encoding,
// anything else is encoded at its full size. The reported sides come from the decoded picture in
// both cases.
std::expected<Variant, errs::Error> CopyOrReencodeOrigin(const std::string& source, const Pixels& rgba,
                                                         const std::string& path) {
  std::expected<int64_t, errs::Error> written;
  if (HasJpegExtension(source)) {
    written = CopyFile(source, path, kMainMode);
  } else {
    std::string jpeg;
    {
      auto canvas = PremultiplyToRgb(rgba);
      if (!canvas) return std::unexpected(canvas.error());
      auto encoded = EncodeJpeg(*canvas, kOriginQuality);
      if (!encoded) return std::unexpected(encoded.error());
      jpeg = std::move(*encoded);
    }
    written = WriteFile(path, jpeg, kMainMode);
  }
  if (!written) return std::unexpected(written.error());
  return Variant{path, rgba.width, rgba.height, *written};
}

// The lower bound of 1 keeps a side from vanishing, and rounding can leave a small side as it was:
// 3 x 0.85 is 2.55, which gives 3 again.
int Shrunk(int side, double factor) {
  return std::max(1, static_cast<int>(std::round(static_cast<double>(side) * factor)));
}

std::expected<PrepareResult, errs::Error> PrepareGifVariants(const std::string& source, bool keepOrigin,
                                                             const std::string& outDir, const std::string& base) {
  std::optional<Pixels> frame;
  {
    // The compressed bytes are dropped at the end of this block; only the first frame is needed
    // for the thumbnail and the reported sides.
    auto bytes = ReadWholeFile(source);
    if (!bytes) return std::unexpected(bytes.error());
    auto decoded =
        DecodeGifFirstFrame(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
    if (!decoded) return std::unexpected(decoded.error());
    frame = std::move(*decoded);
  }
  PrepareResult result;
  auto thumb = WriteThumbJpeg(*frame, kThumbMaxBytes, Joined(outDir, base + "-thumb.jpg"));
  if (!thumb) return std::unexpected(thumb.error());
  result.thumb = std::move(*thumb);
  // `keepOrigin` changes just the name and the role here; the bytes are the same, so the "large"
  // GIF is not scaled down.
  const std::string mainPath = Joined(outDir, base + (keepOrigin ? "-origin.gif" : "-large.gif"));
  auto copied = CopyFile(source, mainPath, kMainMode);
  if (!copied) return std::unexpected(copied.error());
  result.main = Variant{mainPath, frame->width, frame->height, *copied};
  result.mainRole = keepOrigin ? "origin" : "large";
  return result;
}

}  // namespace

// Tries the falling qualities at one size, then moves to a smaller size and starts over at the top
// quality. The first result within `cap` is returned, so a larger size at low quality wins over a
// smaller one at high quality.
std::expected<CappedJpeg, errs::Error> EncodeUnderMax(const Pixels& rgba, int64_t cap) {
  Size size = ComputeScale(rgba.width, rgba.height, ScaleRule::kThumb);
  int quality = kCappedStartQuality;
  std::optional<Pixels> canvas;  // kept while only the quality changes
  std::vector<CappedTry> tries;
  for (int encodings = 1; encodings <= kMaxCappedEncodings; ++encodings) {
    if (!canvas || canvas->width != size.width || canvas->height != size.height) {
      // Freed before the next one is drawn, so two canvases are never held at once.
      canvas.reset();
      auto drawn = DrawOnWhite(rgba, size);
      if (!drawn) return std::unexpected(drawn.error());
      canvas = std::move(*drawn);
    }
    auto jpeg = EncodeJpeg(*canvas, quality);
    if (!jpeg) return std::unexpected(jpeg.error());
    tries.push_back({size, quality});
    const auto length = static_cast<int64_t>(jpeg->size());
    if (length <= cap) return CappedJpeg{std::move(*jpeg), size, encodings, std::move(tries)};
    if (quality > kCappedQualityFloor) {
      quality -= kCappedQualityStep;
      continue;
    }
    double factor = static_cast<double>(cap) / static_cast<double>(length);
    if (factor >= 1) factor = kShrinkFallback;
    // JPEG bytes grow roughly with the pixel count, so each side takes the square root of the
    // needed factor. With a cap of 10240 and 20480 bytes, 0.5 becomes about 0.707, and 220 x 110
    // becomes 156 x 78.
    double shrink = std::sqrt(factor);
    // A tiny step would spend four encodings on nearly the same picture: 10400 bytes against 10240
    // gives about 0.992, so 0.85 is used instead.
    if (shrink >= 0.98) shrink = kShrinkFallback;
    Size next{Shrunk(size.width, shrink), Shrunk(size.height, shrink)};
    // Rounding can undo a mild shrink: 5 x 5 at 0.95 stays 5 x 5, while 0.85 gives 4 x 4.
    if (next == size) next = {Shrunk(size.width, kShrinkFallback), Shrunk(size.height, kShrinkFallback)};
    size = next;
    quality = kCappedStartQuality;
  }
  return std::unexpected(errs::New("thumb exceeds " + std::to_string(cap) + " bytes after compression"));
}

std::expected<PrepareResult, errs::Error> PrepareVariants(const std::string& source, int mode,
                                                          const std::string& outDir, const std::string& base) {
  const std::string src = Trimmed(source);
  if (src.empty()) return std::unexpected(errs::New("source path required"));
  // Made before decoding, so an unreadable source still leaves the folder behind.
  if (auto err = MakeDirs(outDir)) return std::unexpected(err);
  std::string name = Trimmed(base);
  if (name.empty()) name = "img";
  const bool keepOrigin = mode == 1;
  // Must come before DecodeImageFile, since a GIF keeps its own bytes as the main file.
  if (LowerExtension(src) == ".gif") return PrepareGifVariants(src, keepOrigin, outDir, name);

  auto picture = DecodeImageFile(src);
  if (!picture) return std::unexpected(picture.error());
  PrepareResult result;
  // The thumbnail goes first; if it cannot be made, no main file is written.
  auto thumb = WriteThumbJpeg(*picture, kThumbMaxBytes, Joined(outDir, name + "-thumb.jpg"));
  if (!thumb) return std::unexpected(thumb.error());
  result.thumb = std::move(*thumb);
  auto main = keepOrigin ? CopyOrReencodeOrigin(src, *picture, Joined(outDir, name + "-origin.jpg"))
                         : WriteScaledJpeg(*picture, Joined(outDir, name + "-large.jpg"));
  if (!main) return std::unexpected(main.error());
  result.main = std::move(*main);
  result.mainRole = keepOrigin ? "origin" : "large";
  return result;
}

std::expected<Variant, errs::Error> CompressSnapshotToMaxBytesWithLimit(const std::string& source,
                                                                        const std::string& outDir,
                                                                        const std::string& base, int64_t maxBytes) {
  const std::string src = Trimmed(source);
  if (src.empty()) return std::unexpected(errs::New("source path required"));
  // No JPEG fits into zero bytes, so the search would only use up its encodings.
  if (maxBytes <= 0) return std::unexpected(errs::New("max bytes required"));
  if (auto err = MakeDirs(outDir)) return std::unexpected(err);
  std::string name = Trimmed(base);
  if (name.empty()) name = "snapshot";
  auto picture = DecodeImageFile(src);
  if (!picture) return std::unexpected(picture.error());
  // The thumbnail size rule applies here too, so a generous `maxBytes` does not give a bigger
  // picture: 1000 x 500 still comes out at 220 x 110 or less.
  return WriteThumbJpeg(*picture, maxBytes, Joined(outDir, name + "-snapshot.jpg"));
}

}  // namespace pc::imgvariant
