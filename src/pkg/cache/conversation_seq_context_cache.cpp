/*
 * Turns a conversation and view type into one text key and forwards each call to the shared cache
 * under it.
 */
#include "pkg/cache/conversation_seq_context_cache.h"

namespace pc::cache {
namespace {
constexpr std::string_view kViewTypeSep = "::viewType::";
}

std::string ConversationSeqContextCache::Key(std::string_view conversationId, int view) {
  std::string k(conversationId);
  k += kViewTypeSep;
  k += std::to_string(view);
  return k;
}

// An absent entry gives 0 and false, so check the flag to tell it from a stored 0.
std::pair<int64_t, bool> ConversationSeqContextCache::Load(std::string_view conversationId, int view) const {
  return c_->Load(Key(conversationId, view));
}

void ConversationSeqContextCache::Store(std::string_view conversationId, int view, int64_t seq) {
  c_->Store(Key(conversationId, view), seq);
}

// approve receives the composed key, not the bare conversation id, and runs without the lock, so
// another write may land before the store.
void ConversationSeqContextCache::StoreWithFunc(std::string_view conversationId, int view, int64_t seq,
                                                const std::function<bool(const std::string&, const int64_t&)>& approve) {
  c_->StoreWithFunc(Key(conversationId, view), seq, approve);
}

void ConversationSeqContextCache::Delete(std::string_view conversationId, int view) {
  c_->Delete(Key(conversationId, view));
}

void ConversationSeqContextCache::DeleteByViewType(int view) {
  // A suffix match: view 1 must not also take views 10, 11 or 100.
  std::string suffix(kViewTypeSep);
  // For view 1 the suffix is "::viewType::1", which "c1::viewType::10" does not end with, so that
  // entry stays.
  suffix += std::to_string(view);
  c_->DeleteCon([&](const std::string& key, const int64_t&) { return key.ends_with(suffix); });
}

}  // namespace pc::cache
