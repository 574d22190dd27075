/*
 * Turns the bytes of a picture file into a four-channel Pixels. DecodeImageFile looks at the first
 * bytes: PNG and BMP go to stb from the open file, the rest is read whole and sent by signature to
 * the GIF, WebP, TIFF or stb decoder. Sizes pass the PixelBytes limit before a full picture is
 * allocated here or by stb. Failures come back as errors prefixed with the format or step. JPEG
 * orientation is applied last, only by DecodeImageFile.
 */
#include "pkg/imgvariant/decode.h"

#include <gif_lib.h>
#include <stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "pkg/imgvariant/exif_orientation.h"
#include "pkg/imgvariant/orientation.h"

namespace pc::imgvariant {
namespace {

constexpr std::string_view kPngMagic = "\x89PNG\r\n\x1a\n";
// Enough of a file for every signature and for the PNG and BMP headers' dimensions.
constexpr size_t kHeadBytes = 32;

// Data shorter than at + magic.size() is a plain mismatch, so callers may pass a head of any
// length. The cast matters where char is signed: the PNG magic's first char would be -119 there
// and not equal the byte 137.
bool StartsWith(std::span<const uint8_t> data, std::string_view magic, size_t at = 0) {
  return data.size() >= at + magic.size() &&
         std::equal(magic.begin(), magic.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
}

errs::Error DecodeError(std::string_view format, std::string_view why) {
  return errs::New(std::string(format) + ": " + std::string(why));
}

// These readers do not check bounds; the caller has to know that the two or four bytes from `at`
// exist.
uint32_t Be16(std::span<const uint8_t> d, size_t at) { return uint32_t{d[at]} << 8 | d[at + 1]; }
uint32_t Be32(std::span<const uint8_t> d, size_t at) { return Be16(d, at) << 16 | Be16(d, at + 2); }
uint32_t Le32(std::span<const uint8_t> d, size_t at) {
  return uint32_t{d[at]} | uint32_t{d[at + 1]} << 8 | uint32_t{d[at + 2]} << 16 | uint32_t{d[at + 3]} << 24;
}

// The dimensions a PNG, BMP or JPEG header claims, read here because stb refuses pictures beyond
// its own limit with a message that does not say so. None for other data.
std::optional<std::pair<int64_t, int64_t>> ClaimedSize(std::span<const uint8_t> d) {
  // The 8-byte signature, the chunk length and the chunk type (4 bytes each) come before the width
  // at 16 and the height at 20, hence the 24 bytes.
  if (StartsWith(d, kPngMagic) && d.size() >= 24) return std::pair<int64_t, int64_t>{Be32(d, 16), Be32(d, 20)};
  if (StartsWith(d, "BM") && d.size() >= 26) {
    // Widened to 64 bits before the sign is turned, as the lowest int32_t has no positive
    // counterpart in 32 bits.
    const auto h = static_cast<int32_t>(Le32(d, 22));  // negative: rows top to bottom
    return std::pair<int64_t, int64_t>{static_cast<int32_t>(Le32(d, 18)), h < 0 ? -int64_t{h} : h};
  }
  if (!StartsWith(d, "\xFF\xD8")) return std::nullopt;
  // A start of frame is read up to its ninth byte: marker (2), length (2), precision (1), height
  // (2), width (2).
  for (size_t at = 2; at + 9 <= d.size();) {
    if (d[at] != 0xFF) {
      ++at;
      continue;
    }
    const uint8_t m = d[at + 1];
    // These markers have no length field, so only their two bytes are skipped. A second 0xFF is
    // fill: one step on, it may itself begin the marker.
    if ((m >= 0xD0 && m <= 0xD9) || m == 0xFF) {
      at += m == 0xFF ? 1 : 2;
      continue;
    }
    // Start of frame: every 0xCn except the Huffman (C4), arithmetic (CC) and extension (C8) markers.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      // The frame header stores height before width, so the later offset is read first.
      return std::pair<int64_t, int64_t>{Be16(d, at + 7), Be16(d, at + 5)};
    }
    if (m == 0xDA) break;
    // The length counts its own two bytes but not the marker: a length of 16 moves on by 18. Even
    // a length of 0 moves on by 2, so the loop ends on broken data.
    at += 2 + Be16(d, at + 2);
  }
  return std::nullopt;
}

// stb reads JPEG, PNG and BMP (and a few others), from memory or from an open file; `head` holds
// at least the file's first bytes, so that the size rule applies before the pixels are allocated.
template <class Info, class Load>
std::expected<Pixels, errs::Error> DecodeStbWith(std::span<const uint8_t> head, Info info, Load load) {
  // Only positive claims are measured here; a zero or negative one is left to stb and the check
  // after `info`.
  if (auto claimed = ClaimedSize(head); claimed && claimed->first > 0 && claimed->second > 0) {
    if (auto bytes = PixelBytes(claimed->first, claimed->second, 4); !bytes) return std::unexpected(bytes.error());
  }
  int w = 0, h = 0, comp = 0;
  if (!info(&w, &h, &comp)) {
    const char* why = stbi_failure_reason();
    return std::unexpected(DecodeError("image", why ? why : "unknown format"));
  }
  // Covers formats whose header ClaimedSize does not read. Four channels are counted because
  // `load` asks stb for RGBA whatever the file holds.
  if (auto bytes = PixelBytes(w, h, 4); !bytes) return std::unexpected(bytes.error());
  uint8_t* px = load(&w, &h, &comp);
  if (!px) {
    const char* why = stbi_failure_reason();
    return std::unexpected(DecodeError("image", why ? why : "decode failed"));
  }
  Pixels out;
  out.width = w;
  out.height = h;
  out.channels = 4;
  // stb allocated the buffer, so it must go back through stbi_image_free; the deleter travels with
  // the Pixels. `comp` is the file's own channel count and is not used for the result.
  out.data = std::unique_ptr<uint8_t, Pixels::Free>(px, [](void* p) { stbi_image_free(p); });
  return out;
}

std::expected<Pixels, errs::Error> DecodeStb(std::span<const uint8_t> data) {
  // stb takes the length as an int, so a larger size must be refused before the cast below.
  if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(errs::New("image too large"));
  }
  const auto len = static_cast<int>(data.size());
  return DecodeStbWith(
      data, [&](int* w, int* h, int* comp) { return stbi_info_from_memory(data.data(), len, w, h, comp); },
      [&](int* w, int* h, int* comp) { return stbi_load_from_memory(data.data(), len, w, h, comp, 4); });
}

// The picture read by stb straight from `file` (positioned anywhere); `head` is its first bytes.
std::expected<Pixels, errs::Error> DecodeStbFile(std::FILE* file, std::span<const uint8_t> head) {
  // Both stb calls read from the current position, and the caller has already consumed the head,
  // so each one starts by going back to byte 0.
  auto rewound = [file] { return std::fseek(file, 0, SEEK_SET) == 0; };
  return DecodeStbWith(
      head, [&](int* w, int* h, int* comp) { return rewound() && stbi_info_from_file(file, w, h, comp); },
      [&](int* w, int* h, int* comp) -> uint8_t* {
        return rewound() ? stbi_load_from_file(file, w, h, comp, 4) : nullptr;
      });
}

std::expected<Pixels, errs::Error> DecodeWebp(std::span<const uint8_t> data) {
  int w = 0, h = 0;
  if (!WebPGetInfo(data.data(), data.size(), &w, &h)) return std::unexpected(DecodeError("webp", "invalid format"));
  auto out = NewPixels(w, h, 4);
  if (!out) return std::unexpected(out.error());
  // libwebp writes straight into our buffer; the size and the row stride of w * 4 bytes keep it
  // within the allocation.
  if (!WebPDecodeRGBAInto(data.data(), data.size(), out->data.get(), out->Bytes(), w * 4)) {
    return std::unexpected(DecodeError("webp", "decode failed"));
  }
  return out;
}

void TiffQuiet(const char*, const char*, va_list) {}

std::expected<Pixels, errs::Error> DecodeTiff(const std::string& path) {
  // libtiff's handlers are global to the process and print to stderr by default. Failures are
  // still noticed here through the return values.
  TIFFSetErrorHandler(TiffQuiet);
  TIFFSetWarningHandler(TiffQuiet);
  // "m" turns off memory mapping of the file.
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "rm"), TIFFClose);
  if (!tif) return std::unexpected(DecodeError("tiff", "invalid format"));
  // The zeros matter: a missing tag leaves its variable unchanged, and NewPixels then reports
  // "image has no pixels".
  uint32_t w = 0, h = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  auto out = NewPixels(w, h, 4);
  if (!out) return std::unexpected(out.error());
  // The raster is one 32-bit word a pixel with red in the lowest byte: RGBA in memory on the
  // little-endian machines this builds for.
  static_assert(std::endian::native == std::endian::little);
  // TOPLEFT puts the first row at the top, where the plain TIFFReadRGBAImage would start at the
  // bottom. The final 0 tells libtiff not to stop at the first read error.
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, reinterpret_cast<uint32_t*>(out->data.get()), ORIENTATION_TOPLEFT,
                                 0)) {
    return std::unexpected(DecodeError("tiff", "decode failed"));
  }
  return out;
}

// The read cursor giflib gets as its user data; `pos` never passes the end of `data`.
struct GifInput {
  std::span<const uint8_t> data;
  size_t pos = 0;
};

// Hands giflib at most what is left: with 10 bytes, pos 8 and n 4 it copies 2 and returns 2.
// giflib takes a short count as a failed read, which is how a truncated file shows up.
int GifRead(GifFileType* gif, GifByteType* buf, int n) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  const size_t take = std::min(in->data.size() - in->pos, static_cast<size_t>(std::max(n, 0)));
  std::memcpy(buf, in->data.data() + in->pos, take);
  in->pos += take;
  return static_cast<int>(take);
}

errs::Error GifError(int code) {
  const char* why = GifErrorString(code);
  return DecodeError("gif", why ? why : "decode failed");
}

// The frame's palette indices as RGBA under its colour table and transparent index.
std::expected<Pixels, errs::Error> GifFrameToRgba(const std::vector<GifPixelType>& indices, int w, int h,
                                                  const ColorMapObject* colors, int transparent) {
  if (!colors) return std::unexpected(DecodeError("gif", "no color table"));
  auto out = NewPixels(w, h, 4);
  if (!out) return std::unexpected(out.error());
  uint8_t* px = out->data.get();
  for (size_t i = 0; i < indices.size(); ++i, px += 4) {
    const int index = indices[i];
    // Must come before the table is read. It also precedes the transparency test, so a transparent
    // index beyond the table fails the frame too.
    if (index >= colors->ColorCount) return std::unexpected(DecodeError("gif", "invalid pixel value"));
    if (index == transparent) continue;  // stays 0,0,0,0
    const GifColorType c = colors->Colors[index];
    px[0] = c.Red;
    px[1] = c.Green;
    px[2] = c.Blue;
    px[3] = 255;
  }
  return out;
}

}  // namespace

// An empty file is no error here: it gives an empty string, which the decoders then reject.
std::expected<std::string, errs::Error> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(errs::New("open " + path + ": " + std::strerror(errno)));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(errs::New("read " + path + ": " + std::strerror(errno)));
  return bytes;
}

std::expected<Pixels, errs::Error> DecodeGifFirstFrame(std::span<const uint8_t> data) {
  // giflib keeps a pointer to this for every read, so it is declared before `gif` and thus
  // destroyed after it.
  GifInput input{data};
  int code = 0;
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&input, GifRead, &code), [](GifFileType* g) {
    int ignored = 0;
    DGifCloseFile(g, &ignored);
  });
  if (!gif) return std::unexpected(GifError(code));
  std::optional<Pixels> first;
  int transparent = -1;  // from the graphic control block before the next frame
  std::vector<GifPixelType> indices;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::unexpected(GifError(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int ext = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &ext, &block) == GIF_ERROR) return std::unexpected(GifError(gif->Error));
      // block[0] is the block's length, bit 0 of block[1] says whether there is a transparent
      // index, and block[4] is that index: 04 01 0A 00 07 gives 7.
      if (ext == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) transparent = (block[1] & 1) ? block[4] : -1;
      // The sub-blocks must be read to the end, marked by a null block, before the next record can
      // be asked for.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return std::unexpected(GifError(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(GifError(gif->Error));
    // The picture gets the frame's own width and height, not those of the logical screen, and its
    // offset on that screen is not used.
    const GifImageDesc desc = gif->Image;
    // One byte per index, yet PixelBytes applies the limit as if for RGBA, so a frame that passes
    // here also fits the later conversion.
    auto bytes = PixelBytes(desc.Width, desc.Height, 1);
    if (!bytes) return std::unexpected(bytes.error());
    indices.assign(*bytes, 0);
    const int w = desc.Width;
    const int h = desc.Height;
    auto readRow = [&](int y) { return DGifGetLine(gif.get(), indices.data() + static_cast<size_t>(y) * w, w); };
    // Interlaced rows arrive in four passes and are stored at their final place. For h = 10: rows
    // 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    if (desc.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < h; y += kStep[pass]) {
          if (readRow(y) == GIF_ERROR) return std::unexpected(GifError(gif->Error));
        }
      }
    } else {
      for (int y = 0; y < h; ++y) {
        if (readRow(y) == GIF_ERROR) return std::unexpected(GifError(gif->Error));
      }
    }
    // Later frames are only read for errors, not converted. A frame's own colour table goes before
    // the file's global one.
    if (!first) {
      auto rgba = GifFrameToRgba(indices, w, h, desc.ColorMap ? desc.ColorMap : gif->SColorMap, transparent);
      if (!rgba) return std::unexpected(rgba.error());
      first = std::move(*rgba);
    }
    transparent = -1;
    // giflib keeps a record of every frame description; only the pixels matter here.
    std::vector<GifPixelType>().swap(indices);
  }
  if (!first) return std::unexpected(errs::New("gif has no frames"));
  return std::move(*first);
}

std::expected<Pixels, errs::Error> DecodeImageBytes(std::span<const uint8_t> data, const std::string& path) {
  if (StartsWith(data, "GIF8")) return DecodeGifFirstFrame(data);
  // RIFF is a container for other kinds of data too, so the form name after the tag and the 4-byte
  // size has to match as well.
  if (StartsWith(data, "RIFF") && StartsWith(data, "WEBP", 8)) return DecodeWebp(data);
  // The length 4 is given because these literals contain a zero byte, at which a string_view built
  // from the bare literal would stop: "MM\0*" would shrink to "MM".
  if (StartsWith(data, std::string_view("II*\0", 4)) || StartsWith(data, std::string_view("MM\0*", 4))) {
    return DecodeTiff(path);
  }
  return DecodeStb(data);
}

std::expected<Pixels, errs::Error> DecodeImageFile(const std::string& path) {
  {
    // PNG and BMP are decoded from the file: their decoders hold a full-size buffer of their own
    // beside the picture, and the file's bytes would come on top of both.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return std::unexpected(errs::New("open " + path + ": " + std::strerror(errno)));
    uint8_t first[kHeadBytes];
    // A file under 32 bytes gives a short head, not an error; the checks on `head` compare against
    // its real length.
    const size_t n = std::fread(first, 1, sizeof first, file.get());
    if (std::ferror(file.get())) return std::unexpected(errs::New("read " + path + ": " + std::strerror(errno)));
    const std::span<const uint8_t> head(first, n);
    // Neither starts like a JPEG, so a ".jpg" name gives them no orientation to apply.
    if (StartsWith(head, kPngMagic) || StartsWith(head, "BM")) return DecodeStbFile(file.get(), head);
  }
  // The first handle is closed by now, and the file is read again from its start.
  auto bytes = ReadWholeFile(path);
  if (!bytes) return std::unexpected(bytes.error());
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  auto decoded = DecodeImageBytes(data, path);
  if (!decoded) return decoded;
  // The name decides, not the content: JPEG data under another extension comes back unturned.
  if (!HasJpegExtension(path)) return decoded;
  // Must be read before `bytes` is cleared, since `data` points into it.
  const int orientation = JpegOrientationFromBytes(data);
  // The file's bytes are released first because the turn may hold two full-size pictures at once.
  bytes->clear();
  bytes->shrink_to_fit();
  return TransformByOrientation(std::move(*decoded), orientation);
}

std::string LowerExtension(const std::string& path) {
  // A name that is only a leading dot and a word, such as ".jpg", has no extension by the
  // library's rule and gives "".
  std::string ext = std::filesystem::path(path).extension().string();
  // Going through unsigned char matters: std::tolower is undefined for negative values other than
  // EOF.
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

bool HasJpegExtension(const std::string& path) {
  const std::string ext = LowerExtension(path);
  return ext == ".jpg" || ext == ".jpeg";
}

}  // namespace pc::imgvariant
