// Picture files made in the test: PNG, BMP, JPEG (with crafted APP1 segments), GIF, TIFF and
// WebP, from pixels the test chooses, plus the JPEGs read back.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pkg/imgvariant/pixels.h"

namespace pc::imgvariant::fixtures {

using Rgba8 = std::array<uint8_t, 4>;
using PixelFn = std::function<Rgba8(int x, int y)>;

Pixels MakeRgba(int w, int h, const PixelFn& at);
// Values that no encoder can squeeze: a fixed pseudo-random sequence.
Pixels Noise(int w, int h);

std::string PngBytes(const Pixels& rgba);
std::string BmpBytes(const Pixels& rgba);  // 24-bit, alpha dropped
std::string JpegBytes(const Pixels& rgba, int quality = 90);  // alpha dropped
std::string WebpBytes(const Pixels& rgba);  // lossless
void WriteTiff(const std::filesystem::path& path, const Pixels& rgba);

// A GIF of frames of palette indices over a 4-colour table (black, red, green, blue); a frame's
// `transparent` index (or -1) goes into its graphic control block.
struct GifFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indices;
  int transparent = -1;
};
std::string GifBytes(int screenW, int screenH, const std::vector<GifFrame>& frames);

// The EXIF payload of an APP1 segment with one directory entry.
std::string ExifPayload(bool littleEndian, uint16_t tag, uint16_t type, uint32_t count, uint16_t value);
// The JPEG with an APP1 segment of `payload` inserted right after the start marker.
std::string WithApp1(const std::string& jpeg, const std::string& payload);

void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
std::string ReadBytes(const std::filesystem::path& path);

// A written JPEG decoded back (RGBA), for sizes and sampled colours.
Pixels DecodeJpegFile(const std::filesystem::path& path);
Rgba8 At(const Pixels& rgba, int x, int y);

}  // namespace pc::imgvariant::fixtures
