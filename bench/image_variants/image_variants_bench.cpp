// The image variants of a picture message, beside their floor. Sources, made once at start:
// a 6000 x 4000 photograph-like JPEG whose EXIF says orientation 6 (a quarter turn), and a
// 4000 x 3000 PNG whose left quarter is transparent. PrepareVariants runs in mode 0 (thumbnail and
// large picture) and mode 1 (thumbnail and origin: a byte copy for the JPEG, a quality-98
// re-encoding for the PNG). The floor does the same work straight on the libraries: one stb decode
// into RGBA, the quarter turn for the JPEG, one Catmull-Rom resize for the large picture, the
// flattening on white and the same JPEG encodes, writing the same files. For the thumbnail it
// repeats every encoding the project's byte-capped search made, in order, at the same size and
// quality, with a new resize whenever the search shrank the size.
//
// Counters: "thumb_encodings" (the project's byte-capped search for that source) and
// "peak_rss_growth_MB", the growth of the resident set's high-water mark over one call made in a
// child process (reset before the call), against "rgba_MB", one full-size RGBA buffer.
// `--scale=<f>` shrinks both sources (the test suite runs 0.1).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include "common/floor_report.h"
#include "pkg/imgvariant/canvas.h"
#include "pkg/imgvariant/decode.h"
#include "pkg/imgvariant/jpeg_encode.h"
#include "pkg/imgvariant/scale.h"
#include "pkg/imgvariant/variants.h"

namespace {

namespace fs = std::filesystem;
namespace iv = pc::imgvariant;

double g_scale = 1.0;

struct Source {
  fs::path path;
  int width = 0;  // as decoded and turned
  int height = 0;
  std::vector<iv::CappedTry> thumbTries;  // the project's byte-capped search for this source
  bool turn = false;
};
Source g_jpeg;
Source g_png;

// Fixed at start: the memory probes run in child processes, which must use the same place.
const fs::path& BenchDir() {
  static const fs::path dir = fs::temp_directory_path() / ("image_variants_bench_" + std::to_string(::getpid()));
  return dir;
}

void WriteFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A smooth scene with fine grain, as a photograph compresses.
iv::Pixels Scene(int w, int h, bool transparentLeft) {
  auto p = iv::NewPixels(w, h, 4);
  uint32_t state = 7;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = p->Row(y);
    for (int x = 0; x < w; ++x, row += 4) {
      state = state * 1664525u + 1013904223u;
      const int grain = static_cast<int>(state >> 28) - 8;
      row[0] = static_cast<uint8_t>(std::clamp(x * 255 / w + grain, 0, 255));
      row[1] = static_cast<uint8_t>(std::clamp(y * 255 / h + grain, 0, 255));
      row[2] = static_cast<uint8_t>(std::clamp(((x / 64 + y / 64) % 2) * 120 + 60 + grain, 0, 255));
      row[3] = transparentLeft && x < w / 4 ? 0 : 255;
    }
  }
  return std::move(*p);
}

std::string App1Orientation6() {
  std::string p("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
  std::string seg("\xFF\xE1", 2);
  seg += static_cast<char>((p.size() + 2) >> 8);
  seg += static_cast<char>((p.size() + 2) & 0xFF);
  return seg + p;
}

void MakeSources() {
  fs::create_directories(BenchDir());
  const int jw = std::max(8, static_cast<int>(6000 * g_scale)), jh = std::max(8, static_cast<int>(4000 * g_scale));
  {
    iv::Pixels scene = Scene(jw, jh, false);
    auto rgb = iv::FlattenOnWhite(scene);
    std::string jpeg = *iv::EncodeJpeg(*rgb, 90);
    jpeg = jpeg.substr(0, 2) + App1Orientation6() + jpeg.substr(2);
    g_jpeg = {BenchDir() / "photo.jpg", jh, jw, {}, true};
    WriteFile(g_jpeg.path, jpeg);
  }
  const int pw = std::max(8, static_cast<int>(4000 * g_scale)), ph = std::max(8, static_cast<int>(3000 * g_scale));
  {
    iv::Pixels scene = Scene(pw, ph, true);
    g_png = {BenchDir() / "alpha.png", pw, ph, {}, false};
    stbi_write_png(g_png.path.c_str(), pw, ph, 4, scene.data.get(), pw * 4);
  }
  for (Source* s : {&g_jpeg, &g_png}) {
    auto decoded = iv::DecodeImageFile(s->path.string());
    s->thumbTries = iv::EncodeUnderMax(*decoded, iv::kThumbMaxBytes)->tries;
  }
}

// Peak RSS growth (MB) of `fn` run once in a child process: the high-water mark is reset to the
// child's current resident set first (clear_refs 5), then read from /proc/self/status.
template <class Fn>
double PeakGrowthMB(Fn fn) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto field = [](const char* name) {
      std::ifstream in("/proc/self/status");
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind(name, 0) == 0) return std::stod(line.substr(std::strlen(name)));
      }
      return 0.0;
    };
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const double before = field("VmHWM:");
    fn();
    const double growthMB = (field("VmHWM:") - before) / 1024.0;
    [[maybe_unused]] auto n = ::write(fds[1], &growthMB, sizeof growthMB);
    ::_exit(0);
  }
  ::close(fds[1]);
  double growth = -1;
  if (::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return growth;
}

void Project(const Source& s, int mode) {
  auto r = iv::PrepareVariants(s.path.string(), mode, (BenchDir() / "project").string(), "b");
  if (!r) std::fprintf(stderr, "PrepareVariants: %s\n", pc::errs::Text(r.error()).c_str());
}

// ---- the floor: plain stb and libjpeg-turbo ----

void EncodeTo(const uint8_t* rgb, int w, int h, int quality, const fs::path& path) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rgb) + static_cast<size_t>(c.next_scanline) * w * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  if (!path.empty()) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    [[maybe_unused]] auto n = ::write(fd, buf, len);
    ::close(fd);
  }
  std::free(buf);
}

// RGBA resized with Catmull-Rom, over white, into RGB.
std::vector<uint8_t> ResizedOnWhite(const uint8_t* rgba, int w, int h, int nw, int nh) {
  std::vector<uint8_t> scaled(static_cast<size_t>(nw) * nh * 4);
  const uint8_t* from = rgba;
  if (nw != w || nh != h) {
    stbir_resize_uint8_generic(rgba, w, h, 0, scaled.data(), nw, nh, 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                               STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
    from = scaled.data();
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(nw) * nh * 3);
  for (size_t i = 0, n = static_cast<size_t>(nw) * nh; i < n; ++i) {
    const int a = from[i * 4 + 3];
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = static_cast<uint8_t>((from[i * 4 + c] * a + 255 * (255 - a) + 127) / 255);
  }
  return rgb;
}

void Floor(const Source& s, int mode) {
  const fs::path out = BenchDir() / "floor";
  int w = 0, h = 0, comp = 0;
  uint8_t* px = stbi_load(s.path.c_str(), &w, &h, &comp, 4);
  if (s.turn) {  // quarter turn clockwise into a new buffer, the decoded one freed
    auto* turned = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * h * 4));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::memcpy(turned + (static_cast<size_t>(x) * h + (h - 1 - y)) * 4, px + (static_cast<size_t>(y) * w + x) * 4, 4);
      }
    }
    stbi_image_free(px);
    px = turned;
    std::swap(w, h);
  }
  {
    // The search's encodings: a quality step reuses the canvas, a new size draws it again.
    std::vector<uint8_t> rgb;
    iv::Size drawn{};
    for (size_t i = 0; i < s.thumbTries.size(); ++i) {
      const iv::CappedTry& t = s.thumbTries[i];
      if (rgb.empty() || !(t.size == drawn)) {
        std::vector<uint8_t>().swap(rgb);
        rgb = ResizedOnWhite(px, w, h, t.size.width, t.size.height);
        drawn = t.size;
      }
      EncodeTo(rgb.data(), t.size.width, t.size.height, t.quality,
               i + 1 == s.thumbTries.size() ? out / "b-thumb.jpg" : fs::path());
    }
  }
  if (mode == 1 && s.turn) {
    fs::copy_file(s.path, out / "b-origin.jpg", fs::copy_options::overwrite_existing);
  } else if (mode == 1) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
      for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = static_cast<uint8_t>((px[i * 4 + c] * px[i * 4 + 3] + 127) / 255);
    }
    EncodeTo(rgb.data(), w, h, 98, out / "b-origin.jpg");
  } else {
    const iv::Size large = iv::ComputeScale(w, h, iv::ScaleRule::kLarge);
    const auto rgb = ResizedOnWhite(px, w, h, large.width, large.height);
    EncodeTo(rgb.data(), large.width, large.height, 70, out / "b-large.jpg");
  }
  std::free(px);
}

void Run(benchmark::State& state, const Source& s, bool project) {
  const int mode = static_cast<int>(state.range(0));
  fs::create_directories(BenchDir() / (project ? "project" : "floor"));
  // Measured once per benchmark and mode; the library calls this function several times.
  static std::map<std::string, double> growths;
  const std::string key = s.path.string() + (project ? "/p/" : "/f/") + std::to_string(mode);
  if (!growths.contains(key)) growths[key] = PeakGrowthMB([&] { project ? Project(s, mode) : Floor(s, mode); });
  const double growth = growths[key];
  for (auto _ : state) project ? Project(s, mode) : Floor(s, mode);
  state.counters["thumb_encodings"] = static_cast<double>(s.thumbTries.size());
  state.counters["peak_rss_growth_MB"] = growth;
  state.counters["rgba_MB"] = static_cast<double>(s.width) * s.height * 4 / (1024.0 * 1024.0);
}

void BM_Jpeg_Project(benchmark::State& state) { Run(state, g_jpeg, true); }
void BM_Jpeg_Floor(benchmark::State& state) { Run(state, g_jpeg, false); }
void BM_Png_Project(benchmark::State& state) { Run(state, g_png, true); }
void BM_Png_Floor(benchmark::State& state) { Run(state, g_png, false); }

BENCHMARK(BM_Jpeg_Project)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_Floor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Project)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Floor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--scale=", 8) == 0) {
      g_scale = std::stod(argv[i] + 8);
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  MakeSources();
  const int rc = pc_bench::RunWithFloors(argc, argv,
                                         {{"jpeg 6000x4000 o6, large", "BM_Jpeg_Project/0", "BM_Jpeg_Floor/0"},
                                          {"jpeg 6000x4000 o6, origin", "BM_Jpeg_Project/1", "BM_Jpeg_Floor/1"},
                                          {"png 4000x3000 alpha, large", "BM_Png_Project/0", "BM_Png_Floor/0"},
                                          {"png 4000x3000 alpha, origin", "BM_Png_Project/1", "BM_Png_Floor/1"}});
  fs::remove_all(BenchDir());
  return rc;
}
