/*
 * Turns RGBA pixels into a JPEG or PNG in memory, then delivers the bytes either as a file or as
 * base64 text. WriteOrBase64 drives the path: EncodeImage checks the pixels and picks the format,
 * and WriteFile runs only when a path was given. Encoding comes first, so an image that cannot be
 * encoded leaves no folder or file behind.
 */
#include "pkg/screenshot/encode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <stb_image_write.h>

#include "pkg/imgvariant/canvas.h"
#include "pkg/imgvariant/jpeg_encode.h"
#include "pkg/screenshot/errors.h"
#include "tools/base64/base64.h"
#include "tools/text/text.h"

namespace pc::screenshot {
namespace {

constexpr int kDefaultJpegQuality = 90;

void AppendPngBytes(void* out, void* data, int size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// Reads errno, so it must be called before anything else that could change it.
errs::Error SystemError(std::string_view what, const std::string& path) {
  return errs::New(std::string(what) + " " + path + ": " + std::strerror(errno));
}

// Each missing folder of `dir` made 0755 (under the process's umask), as a shell's mkdir -p.
errs::Error MakeFolders(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& element : dir) {
    // For a/b/c this tries a, then a/b, then a/b/c. EEXIST also covers a plain file of that name,
    // which then makes the next mkdir or the open fail.
    partial /= element;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return SystemError("mkdir", partial.string());
  }
  return nullptr;
}

errs::Error WriteFile(const std::string& path, std::string_view bytes) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty() && parent != ".") {
    if (auto err = MakeFolders(parent)) return err;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return SystemError("open", path);
  // One write may take only part of the bytes, so the loop drops what was taken and retries the
  // rest; an interrupted call is simply repeated.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is built before close, which could overwrite errno.
      auto err = SystemError("write", path);
      ::close(fd);
      return err;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Some write errors surface only at close, so its result counts too.
  if (::close(fd) != 0) return SystemError("close", path);
  return nullptr;
}

}  // namespace

std::expected<EncodedImage, errs::Error> EncodeImage(const RgbaImage& rgba, std::string_view format, int32_t quality) {
  if (rgba.width <= 0 || rgba.height <= 0 || rgba.channels != 4 || !rgba.data) {
    return std::unexpected(ErrEmptyImage());
  }
  // " JPG " selects JPEG; any other text, even an empty one, falls through to PNG.
  std::string kind = text::ToLowerAscii(text::TrimSpace(format));
  if (kind == "jpg" || kind == "jpeg") {
    auto rgb = imgvariant::PremultiplyToRgb(rgba);
    if (!rgb) return std::unexpected(rgb.error());
    // Quality 0 or 101 becomes 90, while 1 and 100 are used as given.
    auto bytes = imgvariant::EncodeJpeg(*rgb, quality >= 1 && quality <= 100 ? quality : kDefaultJpegQuality);
    if (!bytes) return std::unexpected(bytes.error());
    return EncodedImage{std::move(*bytes), "image/jpeg"};
  }
  std::string png;
  // The last argument is the row stride in bytes, so rows must be packed with no padding.
  if (stbi_write_png_to_func(AppendPngBytes, &png, rgba.width, rgba.height, 4, rgba.data.get(), rgba.width * 4) == 0) {
    return std::unexpected(errs::New("png: encoding failed"));
  }
  return EncodedImage{std::move(png), "image/png"};
}

std::expected<CaptureResult, errs::Error> WriteOrBase64(const RgbaImage& rgba, std::string_view format, int32_t quality,
                                                        const std::string& imagePath) {
  auto encoded = EncodeImage(rgba, format, quality);
  if (!encoded) return std::unexpected(encoded.error());
  CaptureResult result;
  result.width = rgba.width;
  result.height = rgba.height;
  result.mime = encoded->mime;
  // The result carries either the path or the base64 text, not both.
  if (!text::IsBlank(imagePath)) {
    if (auto err = WriteFile(imagePath, encoded->bytes)) return std::unexpected(err);
    result.imagePath = imagePath;
  } else {
    result.base64 = base64::Encode(encoded->bytes);
  }
  return result;
}

}  // namespace pc::screenshot
