/*
 * Reads an image file into memory, recognises its format by the leading bytes, and decodes it to
 * learn its width and height. getImageInfo drives the path: FormatOf picks a name, and that name
 * selects libwebp, libtiff or stb_image. Each decoder returns a Decoded or a plain error text,
 * which getImageInfo wraps in one place. The pixels are dropped at once; decoding serves only to
 * get the size and to refuse files that cannot be decoded.
 */
#include "internal/conversation_msg/image_info.h"

#include <stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace pc::conversation_msg {
namespace {

// What every decoder hands back; format is the bare name, and getImageInfo puts "image/" in front.
struct Decoded {
  int width = 0;
  int height = 0;
  std::string format;
};

// The length is checked first, so a file shorter than the signature simply does not match.
bool StartsWith(const std::vector<unsigned char>& data, std::string_view magic, size_t at = 0) {
  if (data.size() < at + magic.size()) return false;
  return std::string_view(reinterpret_cast<const char*>(data.data()) + at, magic.size()) == magic;
}

// The decoder's name of the format, from the file's signature.
std::string FormatOf(const std::vector<unsigned char>& data) {
  if (StartsWith(data, "\x89PNG\r\n\x1a\n")) return "png";
  if (StartsWith(data, "\xff\xd8")) return "jpeg";
  if (StartsWith(data, "GIF8")) return "gif";
  if (StartsWith(data, "BM")) return "bmp";
  // RIFF is a container shared with other formats such as WAV. Bytes 4 to 7 hold a length, so the
  // real mark is looked for at offset 8.
  if (StartsWith(data, "RIFF") && StartsWith(data, "WEBP", 8)) return "webp";
  if (StartsWith(data, "II*\0") || StartsWith(data, "MM\0*")) return "tiff";
  if (StartsWith(data, "8BPS")) return "psd";
  if (StartsWith(data, "#?RADIANCE") || StartsWith(data, "#?RGBE")) return "hdr";
  // Only the binary forms P5 and P6 count, as stb does not read the text forms.
  if (data.size() >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6')) return "pnm";
  return "tga";  // the one format stb reads without a signature
}

std::expected<Decoded, std::string> DecodeWebp(const std::vector<unsigned char>& data) {
  int w = 0, h = 0;
  uint8_t* pixels = WebPDecodeRGBA(data.data(), data.size(), &w, &h);
  if (!pixels) return std::unexpected("webp: invalid format");
  WebPFree(pixels);
  return Decoded{w, h, "webp"};
}

// libtiff reads from the memory copy through these.
struct TiffMemory {
  // Borrowed: the vector must outlive the TIFF handle that reads through it.
  const std::vector<unsigned char>* data;
  toff_t pos = 0;
};
// Reads at most what is left and reports a short count at the end: with 10 bytes, position 8 and n
// = 4 it copies 2 and moves to 10.
tsize_t TiffRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<TiffMemory*>(h);
  const toff_t left = m->pos < m->data->size() ? m->data->size() - m->pos : 0;
  const tsize_t take = static_cast<tsize_t>(std::min<toff_t>(left, static_cast<toff_t>(n)));
  std::copy_n(m->data->data() + m->pos, take, static_cast<unsigned char*>(buf));
  m->pos += static_cast<toff_t>(take);
  return take;
}
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
// toff_t is unsigned, so a negative offset arrives wrapped and the addition wraps it back: 100
// plus a wrapped -4 gives 96.
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  const toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->data->size() : 0;
  m->pos = base + off;
  return m->pos;
}
// Nothing to release, the memory belongs to DecodeTiff's caller.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->data->size(); }
// Zero tells libtiff there is no mapping, so it reads through TiffRead.
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}
void TiffQuiet(const char*, const char*, va_list) {}

std::expected<Decoded, std::string> DecodeTiff(const std::vector<unsigned char>& data) {
  // libtiff keeps these handlers for the whole process; failures here are told by return values
  // instead of its printed messages.
  TIFFSetErrorHandler(TiffQuiet);
  TIFFSetWarningHandler(TiffQuiet);
  // Declared before the handle so that it is destroyed after TIFFClose, which may still use the
  // callbacks.
  TiffMemory mem{&data};
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
      TIFFClientOpen("image", "rm", &mem, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap),
      TIFFClose);
  if (!tif) return std::unexpected("tiff: invalid format");
  uint32_t w = 0, h = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  // A missing tag leaves its variable at 0, so this covers absent sizes as well as zero ones.
  if (w == 0 || h == 0) return std::unexpected("tiff: invalid format");
  // Widened before multiplying: 70000 by 70000 pixels would not fit in 32 bits.
  std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
  if (!TIFFReadRGBAImage(tif.get(), w, h, raster.data(), 0)) return std::unexpected("tiff: decode failed");
  return Decoded{static_cast<int>(w), static_cast<int>(h), "tiff"};
}

std::expected<Decoded, std::string> DecodeStb(const std::vector<unsigned char>& data, std::string format) {
  int w = 0, h = 0, channels = 0;
  // The final 0 keeps the file's own channel count, since no conversion is needed for the size.
  unsigned char* pixels =
      stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &channels, 0);
  if (!pixels) {
    const char* why = stbi_failure_reason();
    return std::unexpected(std::string("image: ") + (why ? why : "unknown format"));
  }
  stbi_image_free(pixels);
  return Decoded{w, h, std::move(format)};
}

}  // namespace

std::expected<sdk_struct::ImageInfo, errs::Error> getImageInfo(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return std::unexpected(errs::WrapMsg(errs::New("open " + path + ": no such file or not readable"),
                                                  "image file  open err"));
  std::vector<unsigned char> data;
  unsigned char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, file.get())) > 0;) data.insert(data.end(), buf, buf + n);
  // fread returns 0 both at the end and on an error; only this check tells a complete file from a
  // broken read.
  if (std::ferror(file.get())) {
    return std::unexpected(errs::WrapMsg(errs::New("read " + path + " failed"), "image file  open err"));
  }
  const int64_t size = static_cast<int64_t>(data.size());
  const std::string format = FormatOf(data);
  // webp and tiff need their own libraries because stb reads neither.
  std::expected<Decoded, std::string> decoded = format == "webp"   ? DecodeWebp(data)
                                                : format == "tiff" ? DecodeTiff(data)
                                                                   : DecodeStb(data, format);
  if (!decoded) return std::unexpected(errs::WrapMsg(errs::New(decoded.error()), "image file  decode err"));
  sdk_struct::ImageInfo info;
  info.Width = decoded->width;
  info.Height = decoded->height;
  info.Type = "image/" + decoded->format;
  info.Size = size;
  return info;
}

}  // namespace pc::conversation_msg
