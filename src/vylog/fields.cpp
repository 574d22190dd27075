#include <mutex>
#include <shared_mutex>

#include "vylog/vylog.h"

namespace pc::vylog {
namespace {

std::shared_mutex g_extractor_mu;
ContextFieldsExtractor& Extractor() {
  static auto* e = new ContextFieldsExtractor();
  return *e;
}

}  // namespace

void SetContextFieldsExtractor(ContextFieldsExtractor extractor) {
  std::unique_lock lock(g_extractor_mu);
  Extractor() = std::move(extractor);
}

Fields kvToMap(const KV& kv) {
  Fields out;
  size_t i = 0;
  for (; i + 1 < kv.size(); i += 2) {
    std::string key = kv[i].is_string() ? kv[i].get<std::string>() : VText(kv[i]);
    out.insert_or_assign(std::move(key), kv[i + 1]);
  }
  if (i < kv.size()) out.insert_or_assign(std::string(), kv[i]);
  return out;
}

Fields ContextFields(const ccontext::Context* ctx) {
  if (!ctx) return {};
  ContextFieldsExtractor extractor;
  {
    std::shared_lock lock(g_extractor_mu);
    extractor = Extractor();
  }
  if (!extractor) return {};
  try {
    return extractor(ctx);
  } catch (...) {
    return {};  // a failing extractor must not cost the line
  }
}

Fields mergeContextKV(const ccontext::Context* ctx, const KV& kv) {
  Fields pairs = kvToMap(kv);
  Fields merged = ContextFields(ctx);
  if (merged.empty()) return pairs;
  for (auto& [k, v] : pairs) merged.insert_or_assign(k, std::move(v));
  return merged;
}

void appendErrorToMap(Fields& fields, const errs::Error& err) {
  if (err) fields.insert_or_assign("error", err->Text());
}

}  // namespace pc::vylog
