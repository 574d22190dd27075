#include "pkg/imgvariant/jpeg_encode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace pc::imgvariant {
namespace {

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Only plain C data lives here, so the jump out of the library skips no destructor. Returns false
// with `errors->message` set on failure; `*out` (malloc'ed by the library) is freed by the caller.
bool Compress(const Pixels& rgb, int quality, JpegErrors* errors, unsigned char** out, unsigned long* len) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors->pub);
  errors->pub.error_exit = OnJpegError;
  if (setjmp(errors->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, len);
  cinfo.image_width = static_cast<JDIMENSION>(rgb.width);
  cinfo.image_height = static_cast<JDIMENSION>(rgb.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // YCbCr with 2x2 luma sampling: 4:2:0
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = rgb.Row(static_cast<int>(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::expected<std::string, errs::Error> EncodeJpeg(const Pixels& rgb, int quality) {
  if (rgb.channels != 3 || !rgb.data) return std::unexpected(errs::New("jpeg: encoder needs RGB pixels"));
  JpegErrors errors{};
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  const bool ok = Compress(rgb, quality, &errors, &buf, &len);
  std::unique_ptr<unsigned char, void (*)(void*)> owned(buf, std::free);
  if (!ok) return std::unexpected(errs::New(std::string("jpeg: ") + errors.message));
  return std::string(reinterpret_cast<const char*>(buf), len);
}

}  // namespace pc::imgvariant
