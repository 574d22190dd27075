/*
 * Keeps the one context-fields writer of the process and builds field maps from contexts,
 * key/value lists and errors. Installing a writer swaps a shared pointer under a lock and raises a
 * generation number; a reader compares that number with its own and locks only when they differ.
 * ContextFields runs the writer into a map, and mergeContextKV lays the call's own pairs over the
 * result.
 */
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "vylog/context_fields.h"
#include "vylog/vylog.h"

namespace pc::vylog {
namespace {

// Leaked on purpose, as the process logger: threads still log during static destruction.
std::shared_mutex& WriterMu() {
  static auto* mu = new std::shared_mutex();
  return *mu;
}
std::shared_ptr<const ContextFieldsWriter>& InstalledWriter() {
  static auto* w = new std::shared_ptr<const ContextFieldsWriter>();
  return *w;
}
// Starts at 1 while a KeptContextFieldsWriter starts at 0, so the first Get of each reader copies
// the installed pointer.
std::atomic<uint64_t> g_writerGeneration{1};

// Collects a context's fields into a map (for the callers that want one).
class MapOut final : public ContextFieldsOut {
 public:
  explicit MapOut(Fields& out) : out_(out) {}
  void Text(std::string_view key, std::string_view value) override { out_.insert_or_assign(std::string(key), value); }
  void Value(std::string_view key, const nlohmann::json& value) override {
    out_.insert_or_assign(std::string(key), value);
  }

 private:
  Fields& out_;
};

}  // namespace

void SetContextFieldsWriter(ContextFieldsWriter writer) {
  std::shared_ptr<const ContextFieldsWriter> next;
  // An empty function leaves `next` null, which uninstalls the writer: Get then returns null and
  // WriteContextFields succeeds without writing.
  if (writer) next = std::make_shared<const ContextFieldsWriter>(std::move(writer));
  std::unique_lock lock(WriterMu());
  InstalledWriter() = std::move(next);
  g_writerGeneration.fetch_add(1, std::memory_order_release);
}

void SetContextFieldsExtractor(ContextFieldsExtractor extractor) {
  if (!extractor) return SetContextFieldsWriter(nullptr);
  SetContextFieldsWriter([extractor = std::move(extractor)](const ccontext::Context* ctx, ContextFieldsOut& out) {
    for (const auto& [k, v] : extractor(ctx)) out.Value(k, v);
  });
}

const ContextFieldsWriter* KeptContextFieldsWriter::Get() {
  const uint64_t generation = g_writerGeneration.load(std::memory_order_acquire);
  if (generation != generation_) {
    std::shared_lock lock(WriterMu());
    writer_ = InstalledWriter();
    // Keeps the number loaded before the lock. If it read 2 and a replacement made it 3 meanwhile,
    // the newer writer is held under 2 and the next Get merely copies again; reloading the number
    // after the copy could pin an old writer under a new number.
    generation_ = generation;
  }
  // The pointer is good until the next Get on this object, which may release the writer it kept.
  return writer_.get();
}

bool WriteContextFields(const ContextFieldsWriter* writer, const ccontext::Context* ctx, ContextFieldsOut& out) {
  if (!ctx || !writer) return true;
  try {
    (*writer)(ctx, out);
    return true;
  } catch (...) {
    return false;
  }
}

Fields kvToMap(const KV& kv) {
  Fields out;
  size_t i = 0;
  for (; i + 1 < kv.size(); i += 2) {
    std::string key = kv[i].is_string() ? kv[i].get<std::string>() : VText(kv[i]);
    out.insert_or_assign(std::move(key), kv[i + 1]);
  }
  // An odd list leaves its last element under the empty key: five elements give two pairs and one
  // such entry. JSONFormatter skips that key, TextFormatter prints it.
  if (i < kv.size()) out.insert_or_assign(std::string(), kv[i]);
  return out;
}

Fields ContextFields(const ccontext::Context* ctx) {
  Fields out;
  // A fresh reader has no generation yet, so this path takes the shared lock on each call, unlike
  // a reader that is kept.
  KeptContextFieldsWriter writer;
  MapOut sink(out);
  if (!WriteContextFields(writer.Get(), ctx, sink)) out.clear();
  return out;
}

Fields mergeContextKV(const ccontext::Context* ctx, const KV& kv) {
  Fields pairs = kvToMap(kv);
  Fields merged = ContextFields(ctx);
  if (merged.empty()) return pairs;
  // On equal keys the pair given at the call replaces the context's value.
  for (auto& [k, v] : pairs) merged.insert_or_assign(k, std::move(v));
  return merged;
}

void appendErrorToMap(Fields& fields, const errs::Error& err) {
  if (err) fields.insert_or_assign("error", err->Text());
}

}  // namespace pc::vylog
