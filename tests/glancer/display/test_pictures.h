// Pictures the preview tests write: exact colours, and pictures whose file is tiny but whose
// decoded form would be enormous.
#pragma once

#include <cstdint>
#include <filesystem>

namespace glancer::testing {

// A PNG of one colour (0xRRGGBB), written with gdk-pixbuf.
void WriteSolidPng(const std::filesystem::path& path, int width, int height, uint32_t colour);

// A PNG whose left half is `left` and right half `right` (0xRRGGBB), written with gdk-pixbuf.
void WriteSplitPng(const std::filesystem::path& path, int width, int height, uint32_t left, uint32_t right);

// A PNG of one colour of any size in a few dozen kilobytes: a one-entry palette and one bit a
// pixel, all zero, so the rows compress about a thousand to one. Written without decoding
// anything, as a crafted file would be.
void WriteFlatPalettePng(const std::filesystem::path& path, uint32_t width, uint32_t height, uint32_t colour);

}  // namespace glancer::testing
