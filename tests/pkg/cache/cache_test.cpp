/*
 * Covers the general key-value cache and the sequence cache that builds its text keys from a
 * conversation and a view type. The first tests go through conditional stores, bulk changes,
 * visitors that write back, and writers on several threads. The later ones check that entries of
 * different views stay apart, above all when one view is deleted for all conversations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "pkg/cache/conversation_seq_context_cache.h"

namespace pc::cache {
namespace {

// Lets a result be compared without relying on the order in which the cache visits its entries.
std::vector<int64_t> Sorted(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Cache, SingleKeyOperations) {
  Cache<std::string, int64_t> c;
  // A miss gives a zero value with false, so the flag is what separates it from a stored 0.
  EXPECT_EQ(c.Load("a"), (std::pair<int64_t, bool>{0, false}));
  EXPECT_EQ(c.LoadOrStore("a", 1), (std::pair<int64_t, bool>{1, false}));
  EXPECT_EQ(c.LoadOrStore("a", 2), (std::pair<int64_t, bool>{1, true}));
  // The condition decides whether the store happens; on false the old value stays.
  c.StoreWithFunc("a", 9, [](const std::string&, const int64_t&) { return false; });
  EXPECT_EQ(c.Load("a").first, 1);
  c.StoreWithFunc("a", 9, [](const std::string& k, const int64_t& v) { return k == "a" && v == 9; });
  EXPECT_EQ(c.Load("a").first, 9);
  c.StoreAll([](const int64_t& v) { return v % 2 ? std::string("odd") : std::string("even"); },
             std::vector<int64_t>{1, 2, 3, 4});
  EXPECT_EQ(c.Load("odd").first, 3);  // later values win
  EXPECT_EQ(c.Load("even").first, 4);
  c.Delete("a");
  EXPECT_FALSE(c.Load("a").second);
  EXPECT_EQ(Sorted(c.RangeCon([](const std::string&, const int64_t& v) { return v > 3; })), std::vector<int64_t>{4});
  c.DeleteCon([](const std::string& k, const int64_t&) { return k == "odd"; });
  EXPECT_EQ(c.RangeAll(), std::vector<int64_t>{4});
  c.DeleteAll();
  EXPECT_TRUE(c.RangeAll().empty());
}

TEST(Cache, VisitorsMayUseTheCache) {
  Cache<int, int> c;
  for (int i = 0; i < 10; ++i) c.Store(i, i);
  // A condition that writes to the cache must not deadlock.
  c.DeleteCon([&](const int& k, const int&) {
    c.Store(100 + k, k);
    return k < 5;
  });
  // Ten entries, ten added by the visitor, five removed. The exact count also shows that entries
  // added during the walk are not visited: visiting 100 would have added 200.
  EXPECT_EQ(c.RangeAll().size(), 15u);
}

TEST(Cache, ConcurrentStoresAreAllKept) {
  Cache<int, int> c;
  std::vector<std::thread> ts;
  // Each thread writes its own range of 1000 keys, so no store overwrites another and a lower
  // count means a lost write.
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) c.Store(t * 1000 + i, i);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(c.RangeAll().size(), 4000u);
}

TEST(ConversationSeqContextCache, KeysPerConversationAndView) {
  ConversationSeqContextCache c;
  EXPECT_EQ(ConversationSeqContextCache::Key("c1", -2), "c1::viewType::-2");
  EXPECT_FALSE(c.Load("c1", 0).second);
  c.Store("c1", 0, 42);
  c.Store("c1", 1, 7);
  EXPECT_EQ(c.Load("c1", 0), (std::pair<int64_t, bool>{42, true}));
  EXPECT_EQ(c.Load("c1", 1), (std::pair<int64_t, bool>{7, true}));
  // The condition receives the combined key, not the bare conversation.
  c.StoreWithFunc("c1", 0, 1, [](const std::string& k, const int64_t&) { return k != "c1::viewType::0"; });
  EXPECT_EQ(c.Load("c1", 0).first, 42);
  c.Delete("c1", 0);
  EXPECT_FALSE(c.Load("c1", 0).second);
  EXPECT_TRUE(ConversationSeqContextCache().RangeAll().empty());
}

TEST(ConversationSeqContextCache, DeleteByViewTypeMatchesTheViewExactly) {
  ConversationSeqContextCache c;
  // 10, 11 and 100 contain the digit 1, and -1 ends in it, so a loose text match on view 1 would
  // delete too much.
  for (int view : {0, 1, 10, 11, 100, -1}) {
    c.Store("a", view, view);
    c.Store("b", view, view);
  }
  c.DeleteByViewType(1);
  EXPECT_FALSE(c.Load("a", 1).second);
  EXPECT_FALSE(c.Load("b", 1).second);
  for (int view : {0, 10, 11, 100, -1}) EXPECT_TRUE(c.Load("a", view).second) << view;
  c.DeleteByViewType(-1);
  EXPECT_FALSE(c.Load("a", -1).second);
  EXPECT_TRUE(c.Load("a", 0).second);
}

}  // namespace
}  // namespace pc::cache
