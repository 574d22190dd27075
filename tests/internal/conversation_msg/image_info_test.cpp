/*
 * Writes small images in five formats to a temporary directory and checks the width, height, type
 * and file size that getImageInfo reports for them. The images are made by real encoders from one
 * shared pixel buffer, so the reader is tested on complete files. A second test gives it text, an
 * empty file and cut headers, and then a path that doesn't exist, to tell decode errors from open
 * errors. The directory is made before each test and removed after it.
 */
#include <gtest/gtest.h>

#include <stb_image_write.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "internal/conversation_msg/image_info.h"

namespace pc::conversation_msg {
namespace {

class ImageInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("pc_image_info_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void WriteBytes(const std::string& path, const std::string& bytes) const {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the file is read. Binary mode keeps newline bytes unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Width and height differ, so a reader that swapped them would fail.
  static constexpr int kW = 7;
  static constexpr int kH = 3;
  // Four bytes for each pixel, 7 * 3 * 4 = 84 in total, all of the same value since only the size
  // and format matter.
  std::vector<unsigned char> pixels_ = std::vector<unsigned char>(kW * kH * 4, 0x7f);
  std::filesystem::path dir_;
};

TEST_F(ImageInfoTest, ReportsTheSizeTypeAndBytesOfEachFormat) {
  struct Case {
    const char* name;
    // Returns false when the encoder fails, so a broken setup is reported as such and not as a
    // fault of the reader.
    std::function<bool(const std::string&)> write;
    std::string type;
  };
  const Case cases[] = {
      {"png", [&](const std::string& p) { return stbi_write_png(p.c_str(), kW, kH, 4, pixels_.data(), kW * 4) != 0; },
       "image/png"},
      {"jpeg", [&](const std::string& p) { return stbi_write_jpg(p.c_str(), kW, kH, 4, pixels_.data(), 90) != 0; },
       "image/jpeg"},
      {"bmp", [&](const std::string& p) { return stbi_write_bmp(p.c_str(), kW, kH, 4, pixels_.data()) != 0; },
       "image/bmp"},
      {"webp",
       [&](const std::string& p) {
         uint8_t* out = nullptr;
         const size_t n = WebPEncodeLosslessRGBA(pixels_.data(), kW, kH, kW * 4, &out);
         if (n == 0) return false;
         WriteBytes(p, std::string(reinterpret_cast<char*>(out), n));
         // libwebp allocated this buffer, so it must be released with WebPFree, after the bytes
         // have been copied to the file.
         WebPFree(out);
         return true;
       },
       "image/webp"},
      {"tiff",
       [&](const std::string& p) {
         TIFF* t = TIFFOpen(p.c_str(), "w");
         if (!t) return false;
         TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
         TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
         TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
         TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
         TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
         TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
         // RGB accounts for three of the four samples, so TIFF needs the fourth declared as an
         // extra one, here alpha.
         uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
         TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
         bool ok = true;
         // Rows are 28 bytes long, so row 2 starts at byte 56. After a failed row the rest are
         // skipped, but the file is still closed below.
         for (int y = 0; y < kH; ++y) ok = ok && TIFFWriteScanline(t, pixels_.data() + y * kW * 4, y, 0) == 1;
         TIFFClose(t);
         return ok;
       },
       "image/tiff"},
  };
  for (const auto& c : cases) {
    const std::string path = Path(std::string("image.") + c.name);
    ASSERT_TRUE(c.write(path)) << c.name;
    auto info = getImageInfo(path);
    ASSERT_TRUE(info) << c.name << ": " << errs::Text(info.error());
    EXPECT_EQ(info->Width, kW) << c.name;
    EXPECT_EQ(info->Height, kH) << c.name;
    EXPECT_EQ(info->Type, c.type) << c.name;
    // The expected size is that of the encoded file on disk, not of the pixel buffer.
    EXPECT_EQ(info->Size, static_cast<int64_t>(std::filesystem::file_size(path))) << c.name;
  }
}

TEST_F(ImageInfoTest, RefusesWhatIsNoImageAndWhatCannotBeOpened) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cut headers contain zero bytes, so their lengths are given explicitly; without the 8, the
  // TIFF string would end after its first three characters. The PNG case has the 8-byte signature,
  // a chunk length and the name IHDR, 16 bytes in all, but no image size.
  const Case cases[] = {
      {"text", "this is not an image"},
      {"empty", ""},
      {"a cut png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"a cut webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)},
      {"a cut tiff", std::string("II*\0\x08\0\0\0", 8)},
  };
  for (const auto& c : cases) {
    const std::string path = Path(std::string("bad-") + c.name);
    WriteBytes(path, c.bytes);
    auto info = getImageInfo(path);
    ASSERT_FALSE(info) << c.name;
    // The two spaces are part of the expected text.
    EXPECT_NE(errs::Text(info.error()).find("image file  decode err"), std::string::npos)
        << c.name << ": " << errs::Text(info.error());
  }
  // A file that was never written must fail at opening, with a different message from the decode
  // cases.
  auto missing = getImageInfo(Path("missing.png"));
  ASSERT_FALSE(missing);
  EXPECT_NE(errs::Text(missing.error()).find("image file  open err"), std::string::npos);
}

}  // namespace
}  // namespace pc::conversation_msg
