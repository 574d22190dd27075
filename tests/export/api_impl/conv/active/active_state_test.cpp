// Conversation keys, the open conversation of an instance and the tests against it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/active/active_unread.h"
#include "export/api_impl/conv/active/conv_drafts.h"
#include "export/api_impl/conv/active/conv_unique.h"
#include "pkg/ccontext/notify_space.h"

namespace pc::api_impl::conv_active {
namespace {

using model_struct::LocalConversation;

// The node id is padded on purpose: the host parameter test expects "n1" and so proves that it is
// trimmed.
core::CoreInstancePtr NewInstance() {
  auto inst = std::make_shared<core::CoreInstance>(std::make_shared<engine::StatusOnlyUserContext>(), "a1a1a1a1");
  auto cfg = std::make_shared<core::CoreCfg>();
  cfg->selectNodeId = " n1 ";
  inst->cfg = cfg;
  return inst;
}

// Node and space are compared trimmed, with a blank space read as "main", while the conversation
// id must match exactly. Memos are one conversation per node, whatever space the key names.
TEST(ConvUniqueKeys, Equality) {
  const ConvUniqueModel base{"n1", "s1", 100, "u2"};
  const struct {
    const char* name;
    ConvUniqueModel a, b;
    bool equal;
  } cases[] = {
      {"same", base, base, true},
      {"node trimmed", base, {" n1 ", "s1", 100, "u2"}, true},
      {"space trimmed", base, {"n1", " s1 ", 100, "u2"}, true},
      {"blank space is main", {"n1", "", 100, "u2"}, {"n1", "main", 100, "u2"}, true},
      {"memos in any space", {"n1", "s1", 200, "memos"}, {"n1", "s2", 200, "memos"}, true},
      {"other space", base, {"n1", "s2", 100, "u2"}, false},
      {"other node", base, {"n2", "s1", 100, "u2"}, false},
      {"other type", base, {"n1", "s1", 101, "u2"}, false},
      {"id compared byte for byte", base, {"n1", "s1", 100, " u2"}, false},
  };
  // Each pair is compared in both orders, so a rule applied to one side only would fail.
  for (const auto& c : cases) {
    EXPECT_EQ(convUniqueEqual(&c.a, &c.b), c.equal) << c.name;
    EXPECT_EQ(convUniqueEqual(&c.b, &c.a), c.equal) << c.name;
  }
  EXPECT_TRUE(convUniqueEqual(nullptr, nullptr));
  EXPECT_FALSE(convUniqueEqual(&base, nullptr));
  EXPECT_FALSE(convUniqueEqual(std::nullopt, std::optional<ConvUniqueModel>(base)));
}

// A copy trims the node id and leaves the space and conversation ids as they were given.
TEST(ConvUniqueKeys, CopyAndHostParameter) {
  const ConvUniqueModel key{" n1 ", " s1 ", 100, " u2 "};
  auto copy = cloneConvUnique(&key);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->nodeId, "n1");
  EXPECT_EQ(copy->spaceId, " s1 ");
  EXPECT_EQ(copy->convId, " u2 ");
  EXPECT_FALSE(cloneConvUnique(nullptr).has_value());

  auto inst = NewInstance();
  const ConvUniqueModel fromHost{"other-node", "s1", 101, "g1"};
  // The host's node id is not used: "other-node" gives way to the instance's own selected node. A
  // key without an id or with type 0 yields nothing.
  auto normal = normalizeActiveConvParam(*inst, &fromHost);
  ASSERT_TRUE(normal.has_value());
  EXPECT_EQ(normal->nodeId, "n1");
  EXPECT_EQ(normal->convId, "g1");
  const ConvUniqueModel noId{"n1", "s1", 101, ""};
  const ConvUniqueModel noType{"n1", "s1", 0, "g1"};
  EXPECT_FALSE(normalizeActiveConvParam(*inst, &noId).has_value());
  EXPECT_FALSE(normalizeActiveConvParam(*inst, &noType).has_value());
  EXPECT_FALSE(normalizeActiveConvParam(*inst, nullptr).has_value());
}

TEST(ConvUniqueKeys, SpaceBindingRestoresWhatTheTaskHad) {
  // The notify space outlives a single test, so this one starts and ends with none bound.
  ccontext::UnbindNotifySpace();
  const ConvUniqueModel inS2{"n1", "s2", 100, "u2"};
  const ConvUniqueModel memos{"n1", "s2", 200, "memos"};
  {
    auto binding = bindConvUniqueSpace(&inS2);
    EXPECT_EQ(ccontext::NotifySpaceOfG(), "s2");
  }
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "");

  ccontext::BindNotifySpace("s1");
  {
    auto binding = bindConvUniqueSpace(&memos);
    // The memos key names s2, yet "main" is bound, since memos live there in every space.
    EXPECT_EQ(ccontext::NotifySpaceOfG(), "main");
    binding.release();
    EXPECT_EQ(ccontext::NotifySpaceOfG(), "s1");
  }
  {
    // Already bound to the key's space: nothing to undo, the binding stays after the release.
    ccontext::BindNotifySpace("s2");
    auto binding = bindConvUniqueSpace(&inS2);
    // An unbound result means that the guard changed nothing, so its end must not remove the
    // caller's own binding.
    EXPECT_FALSE(binding.bound());
  }
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "s2");
  EXPECT_FALSE(bindConvUniqueSpace(nullptr).bound());
  ccontext::UnbindNotifySpace();
}

// The key and its sequence are set separately, but are cleared together, both by setting no key
// and by a matching clear.
TEST(ActiveState, SettingClearingAndTheDraftMark) {
  auto inst = NewInstance();
  EXPECT_FALSE(getActiveConv(*inst).has_value());
  const ConvUniqueModel key{"n1", "s1", 100, "u2"};
  setActiveConv(*inst, key);
  setActiveMaxTSeq(*inst, 41);
  // A new key leaves the sequence to the caller; none forgets it.
  setActiveConv(*inst, ConvUniqueModel{"n1", "s1", 101, "g1"});
  EXPECT_EQ(getActiveMaxTSeq(*inst), 41);
  setActiveConv(*inst, std::nullopt);
  EXPECT_EQ(getActiveMaxTSeq(*inst), 0);

  setActiveConv(*inst, key);
  setActiveMaxTSeq(*inst, 7);
  // Only the id differs, u3 against u2, so neither the key nor the sequence 7 may change. The
  // padded key further down does match and clears both.
  clearActiveConvIfMatch(*inst, ConvUniqueModel{"n1", "s1", 100, "u3"});
  EXPECT_TRUE(getActiveConv(*inst).has_value());
  EXPECT_EQ(getActiveMaxTSeq(*inst), 7);
  clearActiveConvIfMatch(*inst, ConvUniqueModel{" n1", " s1 ", 100, "u2"});
  EXPECT_FALSE(getActiveConv(*inst).has_value());
  EXPECT_EQ(getActiveMaxTSeq(*inst), 0);

  EXPECT_FALSE(consumeDraftHasChange(*inst));
  markDraftHasChange(*inst);
  // Consuming reads the mark and clears it in one step, so the second call finds nothing.
  EXPECT_TRUE(consumeDraftHasChange(*inst));
  EXPECT_FALSE(consumeDraftHasChange(*inst));
}

// Copies go out under the lock: readers on other tasks never see a key half written.
TEST(ActiveState, ReadersSeeWholeKeysWhileItChanges) {
  auto inst = NewInstance();
  // The two keys differ in space, type and id, so a mixture of them equals neither. Ids of 64
  // characters are also longer than the usual inline string storage, which makes each copy more
  // than a single store.
  const ConvUniqueModel a{"n1", "s1", 100, std::string(64, 'a')};
  const ConvUniqueModel b{"n1", "s2", 101, std::string(64, 'b')};
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        auto k = getActiveConv(*inst);
        // No key at all is a valid reading, because the writer also clears it. Only a key equal to
        // neither a nor b counts as torn.
        if (k && !convUniqueEqual(&*k, &a) && !convUniqueEqual(&*k, &b)) ++torn;
      }
    });
  }
  // The writer cycles through both keys and none: i = 0 sets b, 1 sets a, 2 clears, 3 sets a, 4
  // sets b, 5 clears.
  for (int i = 0; i < 20000; ++i) setActiveConv(*inst, i % 3 == 2 ? std::nullopt : std::optional(i % 2 ? a : b));
  // Has to come before the joins, as the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
}

TEST(ActiveState, WhatCountsAsTheOpenConversation) {
  auto inst = NewInstance();
  LocalConversation memosRow;
  memosRow.ConvType = 200;
  memosRow.ConvId = "memos";
  memosRow.SpaceId = "s7";
  EXPECT_FALSE(isEnterConvUnique(*inst, 200, "memos", "main"));

  setActiveConv(*inst, ConvUniqueModel{"n1", "main", 200, "memos"});
  // A special id names its type, whatever type the caller passes; memos live in "main".
  EXPECT_TRUE(isEnterConvUnique(*inst, 0, "memos", "s7"));
  EXPECT_TRUE(isEnterConvUnique(*inst, 101, "memos", ""));
  auto active = getActiveConv(*inst);
  // The row carries space s7 and the open key "main", and they still match because memos ignore
  // the space.
  EXPECT_TRUE(localConversationMatchesActive(&*active, &memosRow));

  setActiveConv(*inst, ConvUniqueModel{"n1", "s1", 100, "u2"});
  EXPECT_TRUE(isEnterConvUnique(*inst, 100, "u2", " s1 "));
  EXPECT_FALSE(isEnterConvUnique(*inst, 100, "u2", "s2"));
  // A blank space is the space bound to the calling task.
  EXPECT_FALSE(isEnterConvUnique(*inst, 100, "u2", ""));
  ccontext::BindNotifySpace("s1");
  EXPECT_TRUE(isEnterConvUnique(*inst, 100, "u2", ""));
  ccontext::UnbindNotifySpace();

  LocalConversation row;
  row.ConvType = 0;  // stored without a type: a single chat
  row.ConvId = "u2";
  row.SpaceId = "s1";
  active = getActiveConv(*inst);
  EXPECT_TRUE(localConversationMatchesActive(&*active, &row));
  row.SpaceId = "";
  // A row's blank space reads as "main", not as the open conversation's space, so it does not
  // match s1.
  EXPECT_FALSE(localConversationMatchesActive(&*active, &row));
  EXPECT_FALSE(localConversationMatchesActive(nullptr, &row));
  EXPECT_FALSE(localConversationMatchesActive(&*active, nullptr));
}

// Blank text is no draft, but text that is not JSON still counts. A reply with empty text counts
// too, because it refers to message m1.
TEST(ActiveDrafts, ARowHasADraft) {
  const struct {
    const char* text;
    bool has;
  } cases[] = {
      {"", false},
      {"   ", false},
      {"typed without json", true},
      {R"({"textElem":{"text":"","refMsgId":"m1"}})", true},
      {R"({"textElem":{"text":"hi"}})", true},
  };
  for (const auto& c : cases) {
    LocalConversation row;
    row.LocalDraftText = c.text;
    EXPECT_EQ(localConversationHasDraft(row), c.has) << c.text;
  }
  auto inst = NewInstance();
  EXPECT_FALSE(conversationHasDraft(*inst, ConvUniqueModel{"n1", "s1", 100, "u2"}));
}

// An open conversation takes at most one off a badge, however many unread messages its entry
// holds: {100, 5, 5} turns 4 into 3 and 6 into 5. The first count never changes in these cases,
// the second follows single chats, the third groups, and the fourth the all entry.
TEST(ActiveFolderBadges, EachBadgeLosesTheOpenConversationOnceWhenItsEntryCountedIt) {
  const FolderUnreadCounts before{9, 4, 3, 6};
  const struct {
    const char* name;
    ActiveFolderEntries entries;
    FolderUnreadCounts after;
  } cases[] = {
      {"single chat", {100, 5, 5}, {9, 3, 3, 5}},
      {"group", {101, 2, 2}, {9, 4, 2, 5}},
      {"announcements", {202, 1, 0}, {9, 4, 3, 5}},
      // Written while open, the entries hold 0 and were never counted.
      {"entries written while open", {100, 0, 0}, {9, 4, 3, 6}},
      {"only the all entry counted", {101, 3, 0}, {9, 4, 3, 5}},
  };
  // An entry of 0 leaves its badge alone. With {101, 3, 0} only the fourth count drops, from 6 to
  // 5, because the group entry holds nothing.
  for (const auto& c : cases) EXPECT_EQ(applyActiveFolderUnreadExclude(before, c.entries), c.after) << c.name;
  EXPECT_EQ(applyActiveFolderUnreadExclude({1, 1, 0, 1}, {100, 1, 1}), (FolderUnreadCounts{1, 0, 0, 0}));
  // The fourth count is already 0 though its entry holds 1, so the result stops at 0 and does not
  // go negative.
  EXPECT_EQ(applyActiveFolderUnreadExclude({0, 0, 1, 0}, {101, 1, 1}), (FolderUnreadCounts{0, 0, 0, 0}));
}

}  // namespace
}  // namespace pc::api_impl::conv_active
