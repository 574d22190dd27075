/*
 * Writes PNG files of known colours in two ways. The solid and split pictures are filled in memory
 * by gdk-pixbuf and saved through SavePng, which takes over the image. The flat palette picture is
 * put together chunk by chunk, with zlib giving the checksums and the compressed rows, so its
 * memory use follows one row and the compressed output, not the picture's area.
 */
#include "test_pictures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace glancer::testing {

namespace {

// Drops the caller's reference whether or not the save worked, so the image must not be used
// afterwards. A failed assertion leaves only this function.
void SavePng(GdkPixbuf* image, const std::filesystem::path& path) {
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(image, path.c_str(), "png", &error, nullptr);
  g_object_unref(image);
  ASSERT_TRUE(saved) << (error != nullptr ? error->message : "gdk_pixbuf_save failed");
}

void FillArea(GdkPixbuf* image, int x, int width, uint32_t colour) {
  // The sub-pixbuf shares the image's pixels, so filling it colours the image itself.
  GdkPixbuf* area = gdk_pixbuf_new_subpixbuf(image, x, 0, width, gdk_pixbuf_get_height(image));
  // The fill wants 0xRRGGBBAA: 0x112233 becomes 0x112233ff, opaque.
  gdk_pixbuf_fill(area, (colour << 8) | 0xff);
  g_object_unref(area);
}

void AppendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Length, type, data and the CRC over type and data.
void AppendChunk(std::string& out, std::string_view type, std::string_view data) {
  AppendBigEndian(out, static_cast<uint32_t>(data.size()));
  out += type;
  out += data;
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  AppendBigEndian(out, static_cast<uint32_t>(crc));
}

}  // namespace

void WriteSolidPng(const std::filesystem::path& path, int width, int height, uint32_t colour) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(image, (colour << 8) | 0xff);
  SavePng(image, path);
}

void WriteSplitPng(const std::filesystem::path& path, int width, int height, uint32_t left, uint32_t right) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  FillArea(image, 0, width / 2, left);
  // An odd width gives the right part the extra column: 5 splits into 2 and 3.
  FillArea(image, width / 2, width - width / 2, right);
  SavePng(image, path);
}

void WriteFlatPalettePng(const std::filesystem::path& path, uint32_t width, uint32_t height, uint32_t colour) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  AppendBigEndian(header, width);
  AppendBigEndian(header, height);
  // The length is passed because the zero bytes would end a C string early.
  header += std::string("\x01\x03\x00\x00\x00", 5);  // 1 bit, palette, deflate, no filter, no interlace
  AppendChunk(png, "IHDR", header);
  const char palette[] = {static_cast<char>(colour >> 16), static_cast<char>(colour >> 8), static_cast<char>(colour)};
  AppendChunk(png, "PLTE", std::string_view(palette, 3));

  // Each row: filter type 0 and the row's bits, all zero (palette entry 0).
  const std::vector<Bytef> row(1 + (width + 7) / 8, 0);
  std::string compressed;
  z_stream stream{};
  ASSERT_EQ(deflateInit(&stream, Z_BEST_COMPRESSION), Z_OK);
  std::vector<Bytef> out(64 * 1024);
  // One turn more than there are rows: the last feeds no input and finishes the stream.
  for (uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    stream.next_in = const_cast<Bytef*>(row.data());
    stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A completely filled buffer may mean that more output is waiting, so deflate runs again until
    // it leaves room.
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  AppendChunk(png, "IDAT", compressed);
  AppendChunk(png, "IEND", {});
  std::ofstream(path, std::ios::binary) << png;
}

}  // namespace glancer::testing
