/*
 * Inflates gzip data held in memory through a fixed buffer into a growing string, member after
 * member, with every break of the loop leading to the one inflateEnd that frees the zlib state.
 */
#include "pkg/network/gzip.h"

#include <zlib.h>

namespace pc::network {

bool HasGzipHeader(std::string_view d) {
  return d.size() >= 10 && static_cast<unsigned char>(d[0]) == 0x1f && static_cast<unsigned char>(d[1]) == 0x8b &&
         static_cast<unsigned char>(d[2]) == 8;
}

std::expected<std::string, errs::Error> Gunzip(std::string_view data, size_t limit) {
  if (!HasGzipHeader(data)) return std::unexpected(errs::New("gzip: invalid header"));
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper, not a zlib one.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::unexpected(errs::New("gzip: cannot start inflate"));
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[16384];
  errs::Error err;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    // Tested after each append, so the string passes the limit by at most one buffer; output of
    // exactly limit bytes is accepted.
    if (out.size() > limit) {
      err = errs::New("gzip: answer too large");
      break;
    }
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      // Another member follows.
      std::string_view rest(reinterpret_cast<const char*>(zs.next_in), zs.avail_in);
      if (!HasGzipHeader(rest)) {
        err = errs::New("gzip: invalid header");
        break;
      }
      inflateReset(&zs);
      continue;
    }
    if (rc == Z_OK) {
      // Input used up with room left in the buffer means the stream was cut. A full buffer may
      // hide pending output, so the loop goes on.
      if (zs.avail_in == 0 && zs.avail_out != 0) {
        err = errs::New("unexpected EOF");
        break;
      }
      continue;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      err = errs::New("unexpected EOF");
      break;
    }
    err = errs::New(std::string("gzip: ") + (zs.msg ? zs.msg : "corrupt stream"));
    break;
  }
  inflateEnd(&zs);
  if (err) return std::unexpected(err);
  return out;
}

}  // namespace pc::network
