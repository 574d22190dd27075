/*
 * Compresses and expands gzip data held wholly in memory, using zlib. Reader and Writer each own
 * one zlib stream, set up on construction and reset at the start of a call, so an object can be
 * used again, even after a failure, but not by two threads at once. A failed setup is remembered
 * in the stream and surfaces as an error when reading or writing.
 */
#include "tools/gzip/gzip.h"

#include <zlib.h>

#include <algorithm>

namespace pc::gzip {
namespace {

constexpr int kGzipWindowBits = MAX_WBITS + 16;  // zlib's switch for the gzip wrapper

std::unexpected<Failure> Fail(Fault fault, std::string detail = {}) {
  return std::unexpected(Failure{fault, std::move(detail)});
}

}  // namespace

// Ten bytes is the fixed part of a gzip header; 1f 8b is its signature and 8 stands for deflate.
bool HasHeader(std::string_view d) {
  return d.size() >= 10 && static_cast<unsigned char>(d[0]) == 0x1f && static_cast<unsigned char>(d[1]) == 0x8b &&
         static_cast<unsigned char>(d[2]) == 8;
}

struct Reader::Stream {
  z_stream zs{};
  bool ok = false;
  Stream() { ok = inflateInit2(&zs, kGzipWindowBits) == Z_OK; }
  ~Stream() {
    if (ok) inflateEnd(&zs);
  }
};

Reader::Reader() : stream_(std::make_unique<Stream>()) {}
// Defined here because unique_ptr needs the complete Stream type to delete it.
Reader::~Reader() = default;

std::expected<std::string, Failure> Reader::Read(std::string_view gz, const ReadOptions& options) {
  if (!HasHeader(gz)) return Fail(Fault::Header);
  if (!stream_->ok || inflateReset(&stream_->zs) != Z_OK) return Fail(Fault::Setup);
  z_stream& zs = stream_->zs;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  // Grows geometrically, never past one byte beyond the limit: that byte tells "too large".
  size_t chunk = std::max<size_t>(gz.size() * 4, 4096);
  for (;;) {
    const size_t have = out.size();
    // With limit 10 the buffer may reach 11 bytes. If the stream has not ended by then, the next
    // round gets a grow of 0 and fails.
    const size_t grow = std::min(chunk, options.limit + 1 - have);
    if (grow == 0) return Fail(Fault::TooLarge);
    out.resize(have + grow);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    zs.avail_out = static_cast<uInt>(grow);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(have + grow - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (out.size() > options.limit) return Fail(Fault::TooLarge);
      // Output of further members is appended to the same string, so the limit covers their sum.
      if (!options.concatenated || zs.avail_in == 0) return out;
      if (!HasHeader(std::string_view(reinterpret_cast<const char*>(zs.next_in), zs.avail_in))) {
        return Fail(Fault::Header);
      }
      // The reset leaves next_in and avail_in alone, so reading goes on at the next member.
      inflateReset(&zs);
      continue;
    }
    // There was room for output, so a lack of progress with no input left means the stream stops
    // early.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) return Fail(Fault::Truncated);
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(Fault::Corrupt, zs.msg ? zs.msg : "");
    chunk *= 2;
  }
}

struct Writer::Stream {
  z_stream zs{};
  bool ok = false;
  Stream() { ok = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Stream() {
    if (ok) deflateEnd(&zs);
  }
};

Writer::Writer() : stream_(std::make_unique<Stream>()) {}
Writer::~Writer() = default;

std::expected<std::string, errs::Error> Writer::Write(std::string_view raw) {
  if (!stream_->ok || deflateReset(&stream_->zs) != Z_OK) return std::unexpected(errs::NewWrapped("gzip writer init failed"));
  z_stream& zs = stream_->zs;
  std::string out;
  // deflateBound gives the worst-case size for this stream's settings, which lets a single deflate
  // call with Z_FINISH complete without a loop.
  out.resize(deflateBound(&zs, raw.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END) return std::unexpected(errs::NewWrapped("gzip write failed", {"rc", rc}));
  out.resize(zs.total_out);
  return out;
}

std::expected<std::string, Failure> Gunzip(std::string_view gz, const ReadOptions& options) {
  Reader r;
  return r.Read(gz, options);
}

std::expected<std::string, errs::Error> Gzip(std::string_view raw) {
  Writer w;
  return w.Write(raw);
}

}  // namespace pc::gzip
