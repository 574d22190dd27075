// Sequence numbers per (conversation, view type), e.g. where history paging stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/cache/cache.h"

namespace pc::cache {

class ConversationSeqContextCache {
 public:
  ConversationSeqContextCache() : c_(std::make_shared<Cache<std::string, int64_t>>()) {}

  // "<conversationId>::viewType::<view>".
  static std::string Key(std::string_view conversationId, int view);

  std::pair<int64_t, bool> Load(std::string_view conversationId, int view) const;
  void Store(std::string_view conversationId, int view, int64_t seq);
  void StoreWithFunc(std::string_view conversationId, int view, int64_t seq,
                     const std::function<bool(const std::string&, const int64_t&)>& approve);
  void Delete(std::string_view conversationId, int view);
  // Removes the entries of exactly this view type.
  void DeleteByViewType(int view);

  // Those of the underlying cache, on composed keys as they are.
  using Condition = std::function<bool(const std::string&, const int64_t&)>;
  std::pair<int64_t, bool> LoadOrStore(const std::string& key, int64_t seq) { return c_->LoadOrStore(key, seq); }
  template <class KeyOf>
  void StoreAll(KeyOf&& keyOf, const std::vector<int64_t>& seqs) {
    c_->StoreAll(std::forward<KeyOf>(keyOf), seqs);
  }
  void DeleteCon(const Condition& condition) { c_->DeleteCon(condition); }
  void DeleteAll() { c_->DeleteAll(); }
  std::vector<int64_t> RangeAll() const { return c_->RangeAll(); }
  std::vector<int64_t> RangeCon(const Condition& condition) const { return c_->RangeCon(condition); }

 private:
  std::shared_ptr<Cache<std::string, int64_t>> c_;
};

}  // namespace pc::cache
