/*
 * Compresses and inflates whole frames in memory, either with a fresh stream or with one borrowed
 * from a process-wide pool. Both inflate paths share one function, so they apply the same size
 * limit and report the same errors.
 */
#include "internal/interaction/gzip_compressor.h"

#include <memory>
#include <mutex>
#include <vector>

#include "tools/gzip/gzip.h"

namespace pc::interaction {
namespace {

// A small free list; streams are reset before reuse.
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
    // An empty pool creates an object instead of waiting, so the number in use is not bounded.
    return std::make_unique<T>();
  }
  void Put(std::unique_ptr<T> p) {
    std::lock_guard lock(mu_);
    // With 16 objects idle, a 17th is destroyed instead of kept.
    if (free_.size() < kMaxIdle) free_.push_back(std::move(p));
  }

 private:
  static constexpr size_t kMaxIdle = 16;
  std::mutex mu_;
  std::vector<std::unique_ptr<T>> free_;
};

// Never destroyed: the pumps still write and read frames while the process exits.
Pool<gzip::Writer>& Writers() {
  static auto* p = new Pool<gzip::Writer>();
  return *p;
}
Pool<gzip::Reader>& Readers() {
  static auto* p = new Pool<gzip::Reader>();
  return *p;
}

// Maps stream faults to two messages: a bad setup or header fails as the reader is created,
// everything else while reading. Output is limited to keep a small frame from inflating without
// bound.
std::expected<std::string, errs::Error> InflateWith(gzip::Reader& reader, std::string_view gz) {
  // One member per frame: whatever follows it is not read.
  auto out = reader.Read(gz, {.limit = kMaxInflatedFrameBytes, .concatenated = false});
  if (out) return std::move(*out);
  const gzip::Failure& f = out.error();
  switch (f.fault) {
    case gzip::Fault::Setup:
    case gzip::Fault::Header: return std::unexpected(errs::NewWrapped("NewReader failed"));
    case gzip::Fault::TooLarge:
      return std::unexpected(errs::NewWrapped("ReadAll failed", {"error", "frame inflates past the size limit"}));
    case gzip::Fault::Truncated: return std::unexpected(errs::NewWrapped("ReadAll failed", {"error", "unexpected EOF"}));
    case gzip::Fault::Corrupt: break;
  }
  // Corrupt data ends up here, with a general text when the stream gives no detail.
  return std::unexpected(errs::NewWrapped("ReadAll failed", {"error", f.detail.empty() ? "inflate error" : f.detail}));
}

}  // namespace

std::expected<std::string, errs::Error> GzipCompressor::Compress(std::string_view raw) const {
  return gzip::Gzip(raw);
}

std::expected<std::string, errs::Error> GzipCompressor::CompressWithPool(std::string_view raw) const {
  auto w = Writers().Get();
  auto out = w->Write(raw);
  // The writer goes back whether or not the write succeeded.
  Writers().Put(std::move(w));
  return out;
}

std::expected<std::string, errs::Error> GzipCompressor::DeCompress(std::string_view gz) const {
  gzip::Reader r;
  return InflateWith(r, gz);
}

std::expected<std::string, errs::Error> GzipCompressor::DecompressWithPool(std::string_view gz) const {
  auto r = Readers().Get();
  auto out = InflateWith(*r, gz);
  // The result owns its string, so the reader can be returned before the caller uses it.
  Readers().Put(std::move(r));
  return out;
}

}  // namespace pc::interaction
