#include "internal/interaction/gzip_compressor.h"

#include <zlib.h>

#include <memory>
#include <mutex>
#include <vector>

namespace pc::interaction {
namespace {

constexpr int kGzipWindowBits = 15 + 16;  // zlib's switch for the gzip wrapper

struct Deflater {
  z_stream zs{};
  bool ok = false;
  Deflater() { ok = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok) deflateEnd(&zs);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

struct Inflater {
  z_stream zs{};
  bool ok = false;
  Inflater() { ok = inflateInit2(&zs, kGzipWindowBits) == Z_OK; }
  ~Inflater() {
    if (ok) inflateEnd(&zs);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// A small free list; objects are reset before reuse.
template <class T>
class Pool {
 public:
  std::unique_ptr<T> Get() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto p = std::move(free_.back());
        free_.pop_back();
        return p;
      }
    }
    return std::make_unique<T>();
  }
  void Put(std::unique_ptr<T> p) {
    std::lock_guard lock(mu_);
    if (free_.size() < kMaxIdle) free_.push_back(std::move(p));
  }

 private:
  static constexpr size_t kMaxIdle = 16;
  std::mutex mu_;
  std::vector<std::unique_ptr<T>> free_;
};

Pool<Deflater>& Deflaters() {
  static Pool<Deflater> p;
  return p;
}
Pool<Inflater>& Inflaters() {
  static Pool<Inflater> p;
  return p;
}

std::expected<std::string, errs::Error> DeflateWith(Deflater& d, std::string_view raw) {
  if (!d.ok || deflateReset(&d.zs) != Z_OK) return std::unexpected(errs::NewWrapped("gzip writer init failed"));
  std::string out;
  out.resize(deflateBound(&d.zs, raw.size()) + 32);
  d.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  d.zs.avail_in = static_cast<uInt>(raw.size());
  d.zs.next_out = reinterpret_cast<Bytef*>(out.data());
  d.zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&d.zs, Z_FINISH);
  if (rc != Z_STREAM_END) return std::unexpected(errs::NewWrapped("gzip write failed", {"rc", rc}));
  out.resize(d.zs.total_out);
  return out;
}

std::expected<std::string, errs::Error> InflateWith(Inflater& in, std::string_view gz) {
  if (gz.size() < 10 || static_cast<uint8_t>(gz[0]) != 0x1f || static_cast<uint8_t>(gz[1]) != 0x8b || !in.ok ||
      inflateReset(&in.zs) != Z_OK) {
    return std::unexpected(errs::NewWrapped("NewReader failed"));
  }
  std::string out;
  in.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  in.zs.avail_in = static_cast<uInt>(gz.size());
  size_t chunk = std::max<size_t>(gz.size() * 4, 4096);
  for (;;) {
    size_t have = out.size();
    size_t grow = std::min(chunk, kMaxInflatedFrameBytes + 1 - have);
    if (grow == 0) return std::unexpected(errs::NewWrapped("ReadAll failed", {"error", "frame inflates past the size limit"}));
    out.resize(have + grow);
    in.zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    in.zs.avail_out = static_cast<uInt>(grow);
    int rc = inflate(&in.zs, Z_NO_FLUSH);
    out.resize(have + grow - in.zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (out.size() > kMaxInflatedFrameBytes) {
        return std::unexpected(errs::NewWrapped("ReadAll failed", {"error", "frame inflates past the size limit"}));
      }
      return out;
    }
    if (rc == Z_BUF_ERROR && in.zs.avail_in == 0) {
      return std::unexpected(errs::NewWrapped("ReadAll failed", {"error", "unexpected EOF"}));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return std::unexpected(errs::NewWrapped("ReadAll failed", {"error", in.zs.msg ? in.zs.msg : "inflate error"}));
    }
    chunk *= 2;
  }
}

}  // namespace

std::expected<std::string, errs::Error> GzipCompressor::Compress(std::string_view raw) const {
  Deflater d;
  return DeflateWith(d, raw);
}

std::expected<std::string, errs::Error> GzipCompressor::CompressWithPool(std::string_view raw) const {
  auto d = Deflaters().Get();
  auto out = DeflateWith(*d, raw);
  Deflaters().Put(std::move(d));
  return out;
}

std::expected<std::string, errs::Error> GzipCompressor::DeCompress(std::string_view gz) const {
  Inflater in;
  return InflateWith(in, gz);
}

std::expected<std::string, errs::Error> GzipCompressor::DecompressWithPool(std::string_view gz) const {
  auto in = Inflaters().Get();
  auto out = InflateWith(*in, gz);
  Inflaters().Put(std::move(in));
  return out;
}

}  // namespace pc::interaction
