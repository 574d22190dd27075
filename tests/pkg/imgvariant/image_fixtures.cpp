/*
 * Builds picture files in memory or on disk from RGBA pixels and reads written JPEGs back for
 * sampling. MakeRgba produces the pixels, and the encoders turn them into bytes through stb,
 * giflib, libtiff, libwebp or the project's own EncodeJpeg. ExifPayload and WithApp1 then add a
 * hand-made orientation segment to a finished JPEG. Several helpers throw when a fixture cannot be
 * made, so that a test does not go on with a bad input.
 */
#include "image_fixtures.h"

#include <gif_lib.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "pkg/imgvariant/jpeg_encode.h"

namespace pc::imgvariant::fixtures {
namespace {

// stb may call this several times for one picture, so each piece is appended and `ctx` must stay
// the same string throughout.
void AppendTo(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// Alpha is dropped, not blended: a fully transparent magenta pixel comes out as solid magenta.
Pixels DropAlpha(const Pixels& rgba) {
  auto rgb = NewPixels(rgba.width, rgba.height, 3);
  if (!rgb) throw std::runtime_error("fixture too large");
  for (size_t i = 0, n = static_cast<size_t>(rgba.width) * rgba.height; i < n; ++i) {
    for (int c = 0; c < 3; ++c) rgb->data.get()[i * 3 + c] = rgba.data.get()[i * 4 + c];
  }
  return std::move(*rgb);
}

// giflib takes a count other than `n` as a write error, so the full length is returned.
int GifAppend(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  return n;
}

// 274 is 0x0112: little-endian gives 12 01, big-endian 01 12.
void PutU16(std::string& s, uint16_t v, bool little) {
  s += little ? static_cast<char>(v & 0xFF) : static_cast<char>(v >> 8);
  s += little ? static_cast<char>(v >> 8) : static_cast<char>(v & 0xFF);
}
void PutU32(std::string& s, uint32_t v, bool little) {
  // The halves change places as well as the bytes within them; swapping only one of the two would
  // give a mixed order.
  PutU16(s, static_cast<uint16_t>(little ? v & 0xFFFF : v >> 16), little);
  PutU16(s, static_cast<uint16_t>(little ? v >> 16 : v & 0xFFFF), little);
}

}  // namespace

Pixels MakeRgba(int w, int h, const PixelFn& at) {
  auto p = NewPixels(w, h, 4);
  if (!p) throw std::runtime_error("fixture too large");
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgba8 v = at(x, y);
      std::copy(v.begin(), v.end(), p->Row(y) + static_cast<size_t>(x) * 4);
    }
  }
  return std::move(*p);
}

Pixels Noise(int w, int h) {
  uint32_t state = 12345;
  return MakeRgba(w, h, [&state](int, int) {
    // The unsigned product wraps at 32 bits, which is the generator's modulus. The lowest 8 bits
    // of the state repeat soonest, so the colours come from the 24 bits above them.
    state = state * 1103515245u + 12345u;
    const uint32_t v = state >> 8;
    return Rgba8{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), 255};
  });
}

std::string PngBytes(const Pixels& rgba) {
  std::string out;
  stbi_write_png_to_func(AppendTo, &out, rgba.width, rgba.height, 4, rgba.data.get(), rgba.width * 4);
  return out;
}

std::string BmpBytes(const Pixels& rgba) {
  const Pixels rgb = DropAlpha(rgba);
  std::string out;
  stbi_write_bmp_to_func(AppendTo, &out, rgb.width, rgb.height, 3, rgb.data.get());
  return out;
}

std::string JpegBytes(const Pixels& rgba, int quality) {
  auto jpeg = EncodeJpeg(DropAlpha(rgba), quality);
  if (!jpeg) throw std::runtime_error("fixture jpeg failed");
  return *jpeg;
}

std::string WebpBytes(const Pixels& rgba) {
  uint8_t* out = nullptr;
  const size_t n = WebPEncodeLosslessRGBA(rgba.data.get(), rgba.width, rgba.height, rgba.width * 4, &out);
  std::string bytes(reinterpret_cast<const char*>(out), n);
  // libwebp allocated the buffer, so it goes back through WebPFree once the bytes are copied.
  WebPFree(out);
  return bytes;
}

void WriteTiff(const std::filesystem::path& path, const Pixels& rgba) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("fixture tiff open failed");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rgba.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rgba.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  // Samples lie as R G B A within one row, the layout of Row(y), so rows can be written without
  // rearranging.
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Unassociated alpha means the colours are not multiplied by it, as in the source pixels.
  uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  for (int y = 0; y < rgba.height; ++y) TIFFWriteScanline(tif, rgba.Row(y), static_cast<uint32_t>(y), 0);
  TIFFClose(tif);
}

std::string GifBytes(int screenW, int screenH, const std::vector<GifFrame>& frames) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, GifAppend, &err);
  if (!gif) throw std::runtime_error("fixture gif open failed");
  GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  // Graphic control blocks belong to GIF89a. The version must be set before the screen descriptor,
  // which writes the file header.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screenW, screenH, 2, 0, map);
  for (const GifFrame& f : frames) {
    GraphicsControlBlock gcb{};
    gcb.DelayTime = 10;
    gcb.TransparentColor = f.transparent >= 0 ? f.transparent : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // A control block applies to the image that follows it, so it goes out before the descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, 0, 0, f.width, f.height, false, nullptr);
    std::vector<GifPixelType> row(static_cast<size_t>(f.width));
    for (int y = 0; y < f.height; ++y) {
      // EGifPutLine takes a writable line, while the frame's indices are const, so each row is
      // copied first.
      std::copy_n(f.indices.begin() + static_cast<std::ptrdiff_t>(y) * f.width, f.width, row.begin());
      EGifPutLine(gif, row.data(), f.width);
    }
  }
  // Closing writes the trailer, so `out` is a complete GIF only after this call.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

std::string ExifPayload(bool little, uint16_t tag, uint16_t type, uint32_t count, uint16_t value) {
  // The explicit length keeps the two zero bytes, at which a plain literal would be cut.
  std::string s("Exif\0\0", 6);
  s += little ? "II" : "MM";
  PutU16(s, 42, little);
  // The offset counts from the byte order mark, not from "Exif": 2 + 2 + 4 = 8.
  PutU32(s, 8, little);  // first directory right after the header
  PutU16(s, 1, little);
  PutU16(s, tag, little);
  PutU16(s, type, little);
  PutU32(s, count, little);
  // The value field has four bytes. A 16-bit value takes the first two in either byte order, and
  // the zero after it fills the rest.
  PutU16(s, value, little);
  PutU16(s, 0, little);
  PutU32(s, 0, little);  // no next directory
  return s;
}

std::string WithApp1(const std::string& jpeg, const std::string& payload) {
  std::string seg("\xFF\xE1", 2);
  // The length field counts its own two bytes: the 32 bytes of ExifPayload give 34, stored high
  // byte first as 00 22.
  const size_t len = payload.size() + 2;
  seg += static_cast<char>(len >> 8);
  seg += static_cast<char>(len & 0xFF);
  seg += payload;
  return jpeg.substr(0, 2) + seg + jpeg.substr(2);
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Pixels DecodeJpegFile(const std::filesystem::path& path) {
  int w = 0, h = 0, c = 0;
  uint8_t* px = stbi_load(path.c_str(), &w, &h, &c, 4);
  Pixels p;
  // An undecodable file gives default Pixels instead of an exception, so the caller has to check
  // the size before sampling.
  if (!px) return p;
  p.width = w;
  p.height = h;
  p.channels = 4;
  // The pixels come from stb's allocator, so the deleter hands them back to stb.
  p.data = std::unique_ptr<uint8_t, Pixels::Free>(px, [](void* q) { stbi_image_free(q); });
  return p;
}

Rgba8 At(const Pixels& rgba, int x, int y) {
  const uint8_t* p = rgba.Row(y) + static_cast<size_t>(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace pc::imgvariant::fixtures
