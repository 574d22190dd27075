// PrepareVariants and the snapshot over picture files made in the test: sizes, byte caps, file
// names and modes, transparency, orientation, every source format and the refusals. JPEG bytes are
// never compared, only what they decode to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>

#include "image_fixtures.h"
#include "pkg/imgvariant/decode.h"
#include "pkg/imgvariant/variants.h"

namespace pc::imgvariant {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;

class ImageVariantFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pc-imgvariant-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Source(const std::string& name, const std::string& bytes) const {
    fx::WriteBytes(dir_ / "in" / name, bytes);
    return dir_ / "in" / name;
  }
  fs::path Out() const { return dir_ / "out" / "nested"; }
  static unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  fs::path dir_;
};

// A picture whose left half is red and right half blue, opaque.
Pixels Halves(int w, int h) {
  return fx::MakeRgba(w, h, [w](int x, int) { return x < w / 2 ? fx::Rgba8{255, 0, 0, 255} : fx::Rgba8{0, 0, 255, 255}; });
}

bool Near(fx::Rgba8 got, fx::Rgba8 want, int tolerance = 40) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int(got[c]) - int(want[c])) > tolerance) return false;
  }
  return true;
}

TEST_F(ImageVariantFiles, SizesOfThumbnailAndLargePicture) {
  struct Case {
    int w, h;
    Size thumb, large;
  } cases[] = {
      {4000, 3000, {220, 165}, {1707, 1280}},
      {1000, 4000, {120, 480}, {600, 2400}},
      {300, 99, {220, 73}, {300, 99}},
      {200, 100, {200, 100}, {200, 100}},
  };
  for (const auto& c : cases) {
    const std::string tag = std::to_string(c.w) + "x" + std::to_string(c.h);
    SCOPED_TRACE(tag);
    const auto src = Source(tag + ".png", fx::PngBytes(Halves(c.w, c.h)));
    auto r = PrepareVariants(src.string(), 0, Out().string(), " " + tag + " ");
    ASSERT_TRUE(r.has_value()) << errs::Text(r.error());
    EXPECT_EQ(r->mainRole, "large");
    EXPECT_EQ(r->thumb.path, (Out() / (tag + "-thumb.jpg")).string());
    EXPECT_EQ(r->main.path, (Out() / (tag + "-large.jpg")).string());
    EXPECT_EQ((Size{int(r->thumb.width), int(r->thumb.height)}), c.thumb);
    EXPECT_EQ((Size{int(r->main.width), int(r->main.height)}), c.large);
    EXPECT_LE(r->thumb.size, kThumbMaxBytes);
    EXPECT_EQ(r->thumb.size, int64_t(fs::file_size(r->thumb.path)));
    EXPECT_EQ(r->main.size, int64_t(fs::file_size(r->main.path)));
    const Pixels thumb = fx::DecodeJpegFile(r->thumb.path);
    const Pixels large = fx::DecodeJpegFile(r->main.path);
    EXPECT_EQ((Size{thumb.width, thumb.height}), c.thumb);
    EXPECT_EQ((Size{large.width, large.height}), c.large);
    EXPECT_TRUE(Near(fx::At(large, 0, 0), {255, 0, 0, 255}));
    EXPECT_TRUE(Near(fx::At(large, large.width - 1, large.height - 1), {0, 0, 255, 255}));
  }
}

TEST_F(ImageVariantFiles, ThumbnailOfNoiseStaysUnderTheCapOrFailsWithTheCap) {
  // Noise drawn at its own size (the thumbnail rule keeps 218 x 164) does not fit 4000 bytes at
  // quality 50: the search lowers the quality and then the size.
  const Pixels noise = fx::Noise(218, 164);
  auto capped = EncodeUnderMax(noise, 4000);
  ASSERT_TRUE(capped.has_value()) << errs::Text(capped.error());
  EXPECT_LE(int64_t(capped->bytes.size()), 4000);
  EXPECT_GT(capped->encodings, 4) << "quality 50, 40, 30 and 20 alone cannot fit noise";
  EXPECT_LE(capped->encodings, 24);
  EXPECT_LT(capped->size.width, 218);
  EXPECT_NEAR(double(capped->size.width) / capped->size.height, 218.0 / 164, 0.05);
  // The encodings in order: the four qualities at the first size, then 50 again at a smaller one.
  ASSERT_EQ(int(capped->tries.size()), capped->encodings);
  const int qualities[] = {50, 40, 30, 20, 50};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(capped->tries[i].quality, qualities[i]) << i;
    EXPECT_EQ(capped->tries[i].size == (Size{218, 164}), i < 4) << i;
  }
  EXPECT_EQ(capped->tries.back().size, capped->size);

  const auto src = Source("noise.bmp", fx::BmpBytes(noise));
  auto r = PrepareVariants(src.string(), 0, Out().string(), "noise");
  ASSERT_TRUE(r.has_value()) << errs::Text(r.error());
  EXPECT_LE(r->thumb.size, kThumbMaxBytes);
  EXPECT_LE(r->thumb.width, 218);

  // No JPEG fits 200 bytes (its tables alone are larger): 24 encodings, then the size failure.
  auto tooSmall = EncodeUnderMax(noise, 200);
  ASSERT_FALSE(tooSmall.has_value());
  EXPECT_EQ(errs::Text(tooSmall.error()), "thumb exceeds 200 bytes after compression");
  auto snapshot = CompressSnapshotToMaxBytesWithLimit(src.string(), Out().string(), "tiny", 200);
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(errs::Text(snapshot.error()), "thumb exceeds 200 bytes after compression");
  EXPECT_FALSE(fs::exists(Out() / "tiny-snapshot.jpg"));
}

TEST_F(ImageVariantFiles, TransparencyIsWhiteInThumbnailAndLargeAndBlackInTheReencodedOrigin) {
  // Left half fully transparent (with a colour that must not show), right half opaque green.
  const Pixels pic = fx::MakeRgba(400, 300, [](int x, int) {
    return x < 200 ? fx::Rgba8{255, 0, 255, 0} : fx::Rgba8{0, 200, 0, 255};
  });
  const auto src = Source("alpha.png", fx::PngBytes(pic));
  auto large = PrepareVariants(src.string(), 0, Out().string(), "a");
  ASSERT_TRUE(large.has_value()) << errs::Text(large.error());
  for (const auto& path : {large->thumb.path, large->main.path}) {
    SCOPED_TRACE(path);
    const Pixels out = fx::DecodeJpegFile(path);
    ASSERT_GT(out.width, 0);
    EXPECT_TRUE(Near(fx::At(out, 2, out.height / 2), {255, 255, 255, 255}, 10));
    EXPECT_TRUE(Near(fx::At(out, out.width - 3, out.height / 2), {0, 200, 0, 255}));
  }
  auto origin = PrepareVariants(src.string(), 1, Out().string(), "a");
  ASSERT_TRUE(origin.has_value()) << errs::Text(origin.error());
  EXPECT_EQ(origin->mainRole, "origin");
  EXPECT_EQ(origin->main.path, (Out() / "a-origin.jpg").string());
  EXPECT_EQ(origin->main.width, 400);
  EXPECT_EQ(origin->main.height, 300);
  const Pixels out = fx::DecodeJpegFile(origin->main.path);
  EXPECT_EQ(out.width, 400);
  EXPECT_TRUE(Near(fx::At(out, 10, 150), {0, 0, 0, 255}, 10));
}

TEST_F(ImageVariantFiles, JpegOrientationTurnsOnlyJpegNamedSources) {
  // 400 x 200, left half red: turned a quarter clockwise it is 200 x 400 with red on top.
  const std::string jpeg = fx::WithApp1(fx::JpegBytes(Halves(400, 200)), fx::ExifPayload(false, 274, 3, 1, 6));
  struct Case {
    const char* name;
    bool turned;
  } cases[] = {{"pic.jpg", true}, {"PIC.JPEG", true}, {"pic.Jpg", true}, {"pic.png", false}, {"pic", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = Source(c.name, jpeg);
    auto r = PrepareVariants(src.string(), 0, Out().string(), "o");
    ASSERT_TRUE(r.has_value()) << errs::Text(r.error());
    const Size want = c.turned ? Size{200, 400} : Size{400, 200};
    EXPECT_EQ((Size{int(r->main.width), int(r->main.height)}), want);
    const Pixels large = fx::DecodeJpegFile(r->main.path);
    ASSERT_EQ((Size{large.width, large.height}), want);
    EXPECT_TRUE(Near(fx::At(large, 5, 5), {255, 0, 0, 255}));
    const fx::Rgba8 far = fx::At(large, large.width - 5, large.height - 5);
    EXPECT_TRUE(Near(far, {0, 0, 255, 255}));
    EXPECT_EQ((Size{int(r->thumb.width), int(r->thumb.height)}), (c.turned ? Size{110, 220} : Size{220, 110}));
  }
  // The origin of a JPEG is its bytes, EXIF and all; its size is that of the turned picture.
  const auto src = Source("keep.jpg", jpeg);
  auto origin = PrepareVariants(src.string(), 1, Out().string(), "k");
  ASSERT_TRUE(origin.has_value()) << errs::Text(origin.error());
  EXPECT_EQ(fx::ReadBytes(origin->main.path), jpeg);
  EXPECT_EQ(origin->main.width, 200);
  EXPECT_EQ(origin->main.height, 400);
  EXPECT_EQ(origin->main.size, int64_t(jpeg.size()));
}

TEST_F(ImageVariantFiles, EveryDecodedFormatGivesItsPicture) {
  const Pixels pic = Halves(64, 48);
  const auto tiff = dir_ / "in" / "pic.tif";
  fs::create_directories(tiff.parent_path());
  fx::WriteTiff(tiff, pic);
  std::vector<uint8_t> idx(64 * 48);
  for (int i = 0; i < 64 * 48; ++i) idx[i] = (i % 64) < 32 ? 1 : 3;
  const std::pair<const char*, fs::path> sources[] = {
      {"png", Source("pic.png", fx::PngBytes(pic))},
      {"jpeg", Source("pic.jpeg", fx::JpegBytes(pic))},
      {"bmp", Source("pic.bmp", fx::BmpBytes(pic))},
      // Read from the file by their decoder, with no orientation to look for.
      {"png named .jpg", Source("png.jpg", fx::PngBytes(pic))},
      {"bmp named .JPEG", Source("bmp.JPEG", fx::BmpBytes(pic))},
      {"webp", Source("pic.webp", fx::WebpBytes(pic))},
      {"tiff", tiff},
      {"gif named otherwise", Source("pic.img", fx::GifBytes(64, 48, {{64, 48, idx, -1}}))},
  };
  for (const auto& [format, path] : sources) {
    SCOPED_TRACE(format);
    auto r = PrepareVariants(path.string(), 0, Out().string(), format);
    ASSERT_TRUE(r.has_value()) << errs::Text(r.error());
    EXPECT_EQ((Size{int(r->main.width), int(r->main.height)}), (Size{64, 48}));
    const Pixels large = fx::DecodeJpegFile(r->main.path);
    EXPECT_TRUE(Near(fx::At(large, 2, 24), {255, 0, 0, 255}));
    EXPECT_TRUE(Near(fx::At(large, 61, 24), {0, 0, 255, 255}));
  }
}

TEST_F(ImageVariantFiles, GifKeepsItsBytesAndThumbnailsItsFirstFrame) {
  // Two frames of 30 x 20: the first half transparent (index 0), half green; the second all red.
  std::vector<uint8_t> first(30 * 20), second(30 * 20, 1);
  for (int i = 0; i < 30 * 20; ++i) first[i] = (i % 30) < 15 ? 0 : 2;
  const std::string gif = fx::GifBytes(40, 40, {{30, 20, first, 0}, {30, 20, second, -1}});
  const auto src = Source("anim.GIF", gif);
  for (const int mode : {1, 0, 7}) {
    SCOPED_TRACE(mode);
    auto r = PrepareVariants(src.string(), mode, Out().string(), "g");
    ASSERT_TRUE(r.has_value()) << errs::Text(r.error());
    const char* main = mode == 1 ? "g-origin.gif" : "g-large.gif";
    EXPECT_EQ(r->mainRole, mode == 1 ? "origin" : "large");
    EXPECT_EQ(r->main.path, (Out() / main).string());
    EXPECT_EQ(fx::ReadBytes(r->main.path), gif);
    EXPECT_EQ(r->main.size, int64_t(gif.size()));
    EXPECT_EQ((Size{int(r->main.width), int(r->main.height)}), (Size{30, 20}));
    EXPECT_EQ((Size{int(r->thumb.width), int(r->thumb.height)}), (Size{30, 20}));
    const Pixels thumb = fx::DecodeJpegFile(r->thumb.path);
    EXPECT_TRUE(Near(fx::At(thumb, 2, 10), {255, 255, 255, 255}, 10));
    EXPECT_TRUE(Near(fx::At(thumb, 27, 10), {0, 255, 0, 255}));
  }
  EXPECT_FALSE(fs::exists(Out() / "g-large.jpg"));
  EXPECT_FALSE(fs::exists(Out() / "g-origin.jpg"));

  // A broken later frame still fails the file; no frames at all is its own failure.
  const auto broken = Source("broken.gif", gif.substr(0, gif.size() - 12));
  auto b = PrepareVariants(broken.string(), 1, Out().string(), "b");
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(errs::Text(b.error()).rfind("gif: ", 0), 0u) << errs::Text(b.error());
  const std::string empty = std::string("GIF89a\x0A\x00\x0A\x00\x00\x00\x00\x3B", 14);
  auto e = PrepareVariants(Source("empty.gif", empty).string(), 1, Out().string(), "e");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(errs::Text(e.error()), "gif has no frames");
}

TEST_F(ImageVariantFiles, NamesModesAndDirectories) {
  const auto old = ::umask(0);
  const auto src = Source("m.png", fx::PngBytes(Halves(50, 40)));
  auto r = PrepareVariants(src.string(), 0, Out().string(), "  ");
  auto s = CompressSnapshotToMaxBytesWithLimit(src.string(), Out().string(), "", 10240);
  ::umask(old);
  ASSERT_TRUE(r.has_value()) << errs::Text(r.error());
  ASSERT_TRUE(s.has_value()) << errs::Text(s.error());
  EXPECT_EQ(r->thumb.path, (Out() / "img-thumb.jpg").string());
  EXPECT_EQ(r->main.path, (Out() / "img-large.jpg").string());
  EXPECT_EQ(s->path, (Out() / "snapshot-snapshot.jpg").string());
  EXPECT_EQ(ModeOf(Out()), 0755u);
  EXPECT_EQ(ModeOf(Out().parent_path()), 0755u);
  EXPECT_EQ(ModeOf(r->thumb.path), 0644u);
  EXPECT_EQ(ModeOf(s->path), 0644u);
  EXPECT_EQ(ModeOf(r->main.path), 0666u);
  EXPECT_EQ((Size{int(s->width), int(s->height)}), (Size{50, 40}));
  EXPECT_LE(s->size, 10240);

  // An existing file is overwritten.
  fx::WriteBytes(Out() / "x-thumb.jpg", std::string(50000, 'z'));
  auto again = PrepareVariants(src.string(), 0, Out().string(), "x");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(int64_t(fs::file_size(Out() / "x-thumb.jpg")), again->thumb.size);
}

TEST_F(ImageVariantFiles, Refusals) {
  auto blank = PrepareVariants(" \t", 0, Out().string(), "b");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(errs::Text(blank.error()), "source path required");
  EXPECT_FALSE(fs::exists(Out()));
  auto blankSnap = CompressSnapshotToMaxBytesWithLimit("", Out().string(), "b", 10);
  EXPECT_EQ(errs::Text(blankSnap.error()), "source path required");
  // The limit is checked before the source is read: the file does not even exist.
  for (int64_t limit : {0, -5}) {
    auto snap = CompressSnapshotToMaxBytesWithLimit((dir_ / "missing.png").string(), Out().string(), "s", limit);
    ASSERT_FALSE(snap.has_value());
    EXPECT_EQ(errs::Text(snap.error()), "max bytes required");
  }
  auto missing = PrepareVariants((dir_ / "missing.png").string(), 0, Out().string(), "m");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(errs::Text(missing.error()).find("missing.png"), std::string::npos) << errs::Text(missing.error());
  auto garbage = PrepareVariants(Source("junk.png", "not a picture at all").string(), 0, Out().string(), "j");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(errs::Text(garbage.error()).rfind("image: ", 0), 0u) << errs::Text(garbage.error());
  // The output directory's place is taken by a file.
  fx::WriteBytes(dir_ / "blocked", "file");
  auto blocked = PrepareVariants(Source("ok.png", fx::PngBytes(Halves(4, 4))).string(), 0, (dir_ / "blocked").string(), "x");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(errs::Text(blocked.error()).rfind("mkdir ", 0), 0u) << errs::Text(blocked.error());
}

// PNG bytes of a header that claims w x h and holds one empty data chunk.
std::string PngClaiming(uint32_t w, uint32_t h) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    return be32(uint32_t(data.size())) + body +
           be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5)) +
         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

TEST_F(ImageVariantFiles, PicturesAboveTheSizeRuleAreRefusedFromTheirHeader) {
  // 17000 x 17000 RGBA is 1.08 GiB: refused before any pixel buffer exists.
  auto png = PrepareVariants(Source("huge.png", PngClaiming(17000, 17000)).string(), 0, Out().string(), "h");
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(errs::Text(png.error()), "image too large");
  // A GIF frame of 65535 x 65535 (16 GiB of RGBA) in a file of a few bytes.
  std::string gif("GIF89a\xFF\xFF\xFF\xFF\x00\x00\x00", 13);
  gif += std::string("\x2C\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x00\x02\x00\x3B", 13);
  auto frame = PrepareVariants(Source("huge.gif", gif).string(), 0, Out().string(), "h");
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(errs::Text(frame.error()), "image too large");
  // So is a JPEG frame header of 65535 x 65535 (stb would refuse it only as an unknown type).
  std::string jpeg("\xFF\xD8\xFF\xC0\x00\x11\x08\xFF\xFF\xFF\xFF\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9", 23);
  auto sof = PrepareVariants(Source("huge.jpg", jpeg).string(), 0, Out().string(), "h");
  ASSERT_FALSE(sof.has_value());
  EXPECT_EQ(errs::Text(sof.error()), "image too large");
  // A small claim passes the rule and fails on its missing data.
  auto small = PrepareVariants(Source("small.png", PngClaiming(64, 64)).string(), 0, Out().string(), "s");
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(errs::Text(small.error()).rfind("image: ", 0), 0u) << errs::Text(small.error());
}

}  // namespace
}  // namespace pc::imgvariant
